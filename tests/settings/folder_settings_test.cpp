// The settings file as the dialog uses it, on both platforms: where it is kept (the user's
// configuration folder on Linux, C:\ProgramData on Windows), and the folders it gives back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "settings/folder_settings.h"
#include "tests/support/recorders.h"
#include "tests/support/settings_file.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

class SettingsFileTest : public ::testing::Test {
  protected:
    SettingsFileTest() { SetErrorBoxHost(&m_boxes); }
    ~SettingsFileTest() override { SetErrorBoxHost(nullptr); }

    TestSettingsFile m_settings;
    ReportLog m_log;
    RecordingErrorBoxes m_boxes{m_log};
};

// The first load makes an empty settings file at the platform's place and reports nothing.
TEST_F(SettingsFileTest, FirstLoadMakesTheFileAtThePlatformsPlace) {
    ASSERT_FALSE(Exists(m_settings.Path()));
    const FolderSettings loaded = LoadFolderSettings();
    EXPECT_EQ(loaded.strSrcPath, _T(""));
    EXPECT_EQ(loaded.strDesPath, _T(""));
    EXPECT_TRUE(Exists(m_settings.Path())) << U8(m_settings.Path());
    EXPECT_TRUE(m_log.Entries().empty());
}

// Folder texts come back as saved, source and target each to its own key; the Windows
// profile-string calls drop blanks around a value, which the last column gives.
TEST_F(SettingsFileTest, SavedFoldersLoadBack) {
    struct Case {
        CString source;
        CString target;
        CString trimmedSource;  // read back where values are not kept as typed
    };
    const std::vector<Case> cases = {
        {_T("/home/me/photos"), _T("/media/usb/out"), _T("/home/me/photos")},
        {_T("C:\\数据\\源文件夹"), _T("D:\\目标 文件夹\\输出"), _T("C:\\数据\\源文件夹")},
        {_T("/Ёлка/😀"), _T(""), _T("/Ёлка/😀")},
        {_T(""), _T("/only target"), _T("")},
        {_T("  /with blanks  "), _T("/t"), _T("/with blanks")},
    };
    LoadFolderSettings();  // the dialog loads before any start, which makes the file
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.source) + " | " + U8(c.target));
        SaveFolderSettings(c.source, c.target);
        const FolderSettings loaded = LoadFolderSettings();
        EXPECT_EQ(loaded.strSrcPath, ProfileKeepsValuesAsTyped() ? c.source : c.trimmedSource);
        EXPECT_EQ(loaded.strDesPath, c.target);
    }
    EXPECT_TRUE(m_log.Entries().empty());
}

// A file a load finds is read and never rewritten.
TEST_F(SettingsFileTest, LoadLeavesAnExistingFileAsItIs) {
    LoadFolderSettings();
    SaveFolderSettings(_T("/s"), _T("/d"));
    const std::string before = ReadFile(m_settings.Path());

    const FolderSettings loaded = LoadFolderSettings();

    EXPECT_EQ(loaded.strSrcPath, _T("/s"));
    EXPECT_EQ(loaded.strDesPath, _T("/d"));
    EXPECT_TRUE(ReadFile(m_settings.Path()) == before) << "the file was rewritten";
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(SettingsFileTest, LongFoldersAreCutTo259Characters) {
    const std::vector<std::pair<size_t, size_t>> lengths = {
        {258, 258}, {259, 259}, {260, 259}, {261, 259}, {4096, 259}};
    LoadFolderSettings();
    for (const auto& [length, expected] : lengths) {
        SCOPED_TRACE(length);
        CString source = _T("/");
        while (source.size() < length) source += static_cast<TCHAR>(_T('a') + source.size() % 26);
        const CString target = _T("/t") + source.substr(2);
        SaveFolderSettings(source, target);
        const FolderSettings loaded = LoadFolderSettings();
        EXPECT_EQ(loaded.strSrcPath, source.substr(0, expected));
        EXPECT_EQ(loaded.strDesPath, target.substr(0, expected));
    }
}

}  // namespace
}  // namespace testing_support
