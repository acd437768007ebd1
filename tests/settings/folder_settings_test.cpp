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

// Folders are cut at 259 characters as Windows counts them, in UTF-16 units, whatever their
// characters take in the platform's own text; never inside a character.
TEST_F(SettingsFileTest, LongFoldersAreCutTo259Utf16Units) {
    // Texts as repeated pieces of UTF-16, so that each row reads as its count of units.
    struct Piece {
        std::u16string text;
        size_t times;
    };
    struct Case {
        const char* what;
        std::vector<Piece> folder;
        std::vector<Piece> expected;
    };
    const std::u16string latin = u"a";
    const std::u16string cjk = u"文";   // one unit, three bytes of UTF-8
    const std::u16string emoji = u"😀";  // two units, four bytes of UTF-8
    const std::vector<Case> cases = {
        {"258 Latin", {{latin, 258}}, {{latin, 258}}},
        {"259 Latin", {{latin, 259}}, {{latin, 259}}},
        {"260 Latin", {{latin, 260}}, {{latin, 259}}},
        {"261 Latin", {{latin, 261}}, {{latin, 259}}},
        {"4096 Latin", {{latin, 4096}}, {{latin, 259}}},
        {"259 CJK", {{cjk, 259}}, {{cjk, 259}}},
        {"260 CJK", {{cjk, 260}}, {{cjk, 259}}},
        {"4096 CJK", {{cjk, 4096}}, {{cjk, 259}}},
        {"257 CJK and a pair ending at 259", {{cjk, 257}, {emoji, 1}}, {{cjk, 257}, {emoji, 1}}},
        {"258 CJK and a pair across the cut", {{cjk, 258}, {emoji, 1}}, {{cjk, 258}}},
        {"a pair across the cut and more", {{cjk, 258}, {emoji, 1}, {latin, 5}}, {{cjk, 258}}},
        {"129 pairs and a Latin", {{emoji, 129}, {latin, 1}}, {{emoji, 129}, {latin, 1}}},
        {"130 pairs", {{emoji, 130}}, {{emoji, 129}}},
    };
    const auto build = [](const std::vector<Piece>& pieces) {
        std::u16string units;
        for (const Piece& piece : pieces) {
            for (size_t i = 0; i < piece.times; ++i) units += piece.text;
        }
        return FromUtf16(units);
    };
    LoadFolderSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString folder = build(c.folder);
        const CString expected = build(c.expected);
        SaveFolderSettings(folder, folder);
        const FolderSettings loaded = LoadFolderSettings();
        EXPECT_EQ(U8(loaded.strSrcPath), U8(expected));
        EXPECT_EQ(U8(loaded.strDesPath), U8(expected));
    }
}

}  // namespace
}  // namespace testing_support
