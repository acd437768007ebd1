// The settings file as the dialog uses it, on both platforms: where it is kept (the user's
// configuration folder on Linux, C:\ProgramData on Windows), its form, and the folders it gives
// back, whole or cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile.h"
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

// The first load makes an empty settings file at the platform's place (in UTF-16 on Windows, so
// that any folder can be kept) and reports nothing.
TEST_F(SettingsFileTest, FirstLoadMakesTheFileAtThePlatformsPlace) {
    ASSERT_FALSE(Exists(m_settings.Path()));
    const FolderSettings loaded = LoadFolderSettings();
    EXPECT_EQ(loaded.strSrcPath, _T(""));
    EXPECT_EQ(loaded.strDesPath, _T(""));
    EXPECT_EQ(U8(fsvc::SettingsFolder() + kPathSeparator + _T("Kestrova.ini")),
              U8(m_settings.Path()));
    ASSERT_TRUE(Exists(m_settings.Path())) << U8(m_settings.Path());
    EXPECT_EQ(HexDump(ReadFile(m_settings.Path())), HexDump(EmptySettingsFileBytes()));
    EXPECT_TRUE(m_log.Entries().empty());
}

// Folder texts come back as saved, source and target each to its own key, whatever they hold;
// the Windows profile-string calls drop blanks around a value, which the last columns give. The
// file keeps the form the first load gave it.
TEST_F(SettingsFileTest, SavedFoldersLoadBack) {
    struct Case {
        CString source;
        CString target;
        // Read back where values are not kept as typed.
        CString trimmedSource;
        CString trimmedTarget;
    };
    const std::vector<Case> cases = {
        {_T("/home/me/photos"), _T("/media/usb/out"), _T("/home/me/photos"), _T("/media/usb/out")},
        {_T("C:\\数据\\源文件夹"), _T("D:\\目标 文件夹\\输出"), _T("C:\\数据\\源文件夹"),
         _T("D:\\目标 文件夹\\输出")},
        {_T("/数据/源文件夹"), _T("/目标 文件夹/输出"), _T("/数据/源文件夹"),
         _T("/目标 文件夹/输出")},
        {_T("/Ёлка/😀"), _T(""), _T("/Ёлка/😀"), _T("")},
        {_T("C:\\Ёлка\\😀"), _T("\\\\server\\共有\\データ"), _T("C:\\Ёлка\\😀"),
         _T("\\\\server\\共有\\データ")},
        {_T(""), _T("/only target"), _T(""), _T("/only target")},
        {_T("  /with blanks  "), _T("\t/tab"), _T("/with blanks"), _T("/tab")},
        // Bytes that are not UTF-8 where names are bytes; two Latin letters elsewhere.
        {_T("/bytes/\xFF\xFE"), _T("/caf\xE9"), _T("/bytes/\xFF\xFE"), _T("/caf\xE9")},
        {_T("relative/not checked here"), _T("/no/such/folder"), _T("relative/not checked here"),
         _T("/no/such/folder")},
    };
    LoadFolderSettings();  // the dialog loads before any start, which makes the file
    const std::string form = EmptySettingsFileBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.source) + " | " + U8(c.target));
        SaveFolderSettings(c.source, c.target);
        const FolderSettings loaded = LoadFolderSettings();
        const bool asTyped = ProfileKeepsValuesAsTyped();
        EXPECT_EQ(loaded.strSrcPath, asTyped ? c.source : c.trimmedSource);
        EXPECT_EQ(loaded.strDesPath, asTyped ? c.target : c.trimmedTarget);
        EXPECT_EQ(HexDump(ReadFile(m_settings.Path()).substr(0, form.size())), HexDump(form));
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
        {"300 CJK", {{cjk, 300}}, {{cjk, 259}}},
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
    // What the file holds under a key, read with room for far more than any row.
    const auto stored = [&](const CString& key) {
        std::vector<TCHAR> buffer(1 << 16);
        const DWORD length =
            fsvc::GetPrivateProfileString(_T("Kestrova"), key, _T(""), buffer.data(),
                                          static_cast<DWORD>(buffer.size()), m_settings.Path());
        return CString(buffer.data(), length);
    };
    LoadFolderSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString folder = build(c.folder);
        const CString expected = build(c.expected);
        SaveFolderSettings(folder, folder);
        // Stored whole; only reading cuts.
        EXPECT_EQ(U8(stored(_T("srcDirPath"))), U8(folder));
        EXPECT_EQ(U8(stored(_T("desDirPath"))), U8(folder));
        const FolderSettings loaded = LoadFolderSettings();
        EXPECT_EQ(U8(loaded.strSrcPath), U8(expected));
        EXPECT_EQ(U8(loaded.strDesPath), U8(expected));
    }
}

}  // namespace
}  // namespace testing_support
