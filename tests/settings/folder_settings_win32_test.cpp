// The settings file at its fixed place, C:\ProgramData\Kestrova.ini: loading creates it starting
// with the UTF-16LE byte-order mark, so that folders of any script are remembered unchanged. The
// test keeps whatever file was there before and puts it back at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/window.h"
#include "platform/window_backend.h"
#include "settings/folder_settings.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_thread_backend.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RecordingErrorBoxes;
using testing_support::ReportLog;
using testing_support::U8;
using testing_support::UiThreadOnlyBackend;
using testing_support::WriteFile;

const wchar_t kIniPath[] = L"C:\\ProgramData\\Kestrova.ini";

// Gives each test a start without a settings file: the constructor takes any old content into
// memory and deletes the file, and the destructor deletes what the test made before it writes the
// old content back.
class FolderSettingsWin32Test : public ::testing::Test {
  protected:
    FolderSettingsWin32Test() {
        // Read before the deletion below; the attributes are reset in between because DeleteFileW
        // refuses a read-only file.
        if (Exists(kIniPath)) m_saved = ReadFile(kIniPath);
        ::SetFileAttributesW(kIniPath, FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(kIniPath);
        SetWindowBackend(&m_backend);
        SetErrorBoxHost(&m_boxes);
        m_app.m_pMainWnd = &m_mainWnd;
    }
    ~FolderSettingsWin32Test() override {
        // The hooks point at members, which are destroyed after this body, so they are cleared
        // while the members still exist.
        SetErrorBoxHost(nullptr);
        SetWindowBackend(nullptr);
        m_app.m_pMainWnd = nullptr;
        ::DeleteFileW(kIniPath);
        if (m_saved) WriteFile(kIniPath, *m_saved);
    }

    // Empty when there was no file; a file of zero bytes is held as an empty string and is written
    // back.
    std::optional<std::string> m_saved;
    ReportLog m_log;
    RecordingErrorBoxes m_boxes{m_log};
    UiThreadOnlyBackend m_backend;
    CWinApp m_app;
    CWnd m_mainWnd;
};

TEST_F(FolderSettingsWin32Test, FileStartsWithTheMarkAndKeepsAnyFolderName) {
    EXPECT_EQ(fsvc::SettingsFolder(), L"C:\\ProgramData");

    const FolderSettings first = LoadFolderSettings();
    EXPECT_EQ(first.strSrcPath, L"");
    EXPECT_EQ(first.strDesPath, L"");
    // The whole file is these two bytes: the first load adds neither a section nor keys.
    EXPECT_EQ(ReadFile(kIniPath), std::string("\xFF\xFE", 2));
    EXPECT_TRUE(m_log.Entries().empty());

    const struct {
        CString source;
        CString target;
    } cases[] = {
        {L"C:\\数据\\源文件夹", L"D:\\目标 文件夹\\输出"},
        {L"C:\\Ёлка\\😀", L"\\\\server\\共有\\データ"},
        {CString(259, L'文'), CString(300, L'目')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.source.substr(0, 20)));
        SaveFolderSettings(c.source, c.target);
        const FolderSettings loaded = LoadFolderSettings();
        // The cut is at 259 units: the last target comes back as 259 of its 300 characters, while
        // its source of exactly 259 and the shorter texts come back whole.
        EXPECT_EQ(loaded.strSrcPath, c.source.substr(0, 259));
        EXPECT_EQ(loaded.strDesPath, c.target.substr(0, 259));
    }
    EXPECT_EQ(ReadFile(kIniPath).compare(0, 2, "\xFF\xFE"), 0);
    EXPECT_TRUE(m_log.Entries().empty());
}

}  // namespace
