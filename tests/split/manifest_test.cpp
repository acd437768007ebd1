#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/recorders.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// Bytes from hex text such as "FF FE 64 00"; spaces are ignored.
std::string Hex(const std::string& text) {
    std::string bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument(text);
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument(text);
    return bytes;
}

// Records as the listing builds them: each entry already ends with CR LF.
DirNotes Note(const CString& name, const std::vector<CString>& entries) {
    DirNotes note;
    note.strDirName = name;
    for (const CString& entry : entries) note.vecNames.push_back(entry + _T("\r\n"));
    return note;
}

const std::vector<DirNotes> kWorkedNotes = {
    Note(_T("data1"), {_T("a.txt")}),
    Note(_T("data2"), {_T("b.txt"), _T("c.txt")}),
};

// The 88 bytes of the worked example, line by line.
const std::string kWorkedBytes =
    Hex("FF FE"
        "64 00 61 00 74 00 61 00 31 00"
        "0D 00 0A 00"
        "61 00 2E 00 74 00 78 00 74 00 0D 00 0A 00"
        "0D 00 0A 00 0D 00 0A 00"
        "64 00 61 00 74 00 61 00 32 00"
        "0D 00 0A 00"
        "62 00 2E 00 74 00 78 00 74 00 0D 00 0A 00"
        "63 00 2E 00 74 00 78 00 74 00 0D 00 0A 00"
        "0D 00 0A 00 0D 00 0A 00");

struct BytesCase {
    const char* name;
    std::vector<DirNotes> notes;
    std::string bytes;
};

TEST(ManifestBytesTest, AreUtf16LeWithMarkAndRecordFraming) {
    ASSERT_EQ(kWorkedBytes.size(), 88u);
    std::vector<BytesCase> cases = {
        {"worked example", kWorkedNotes, kWorkedBytes},
        {"no records: the mark alone", {}, Hex("FF FE")},
        {"a record with no entries",
         {Note(_T("data1"), {})},
         Hex("FF FE 64 00 61 00 74 00 61 00 31 00 0D 00 0A 00 0D 00 0A 00 0D 00 0A 00")},
        {"Chinese name",
         {Note(_T("data1"), {_T("数据.txt")})},
         Hex("FF FE 64 00 61 00 74 00 61 00 31 00 0D 00 0A 00"
             "70 65 6E 63 2E 00 74 00 78 00 74 00 0D 00 0A 00"
             "0D 00 0A 00 0D 00 0A 00")},
        {"character outside the BMP takes two units",
         {Note(_T("data1"), {_T("𠮷")})},
         Hex("FF FE 64 00 61 00 74 00 61 00 31 00 0D 00 0A 00"
             "42 D8 B7 DF 0D 00 0A 00"
             "0D 00 0A 00 0D 00 0A 00")},
    };
#ifndef _WIN32
    // Each byte that is not part of valid UTF-8 becomes U+DC80..U+DCFF; the valid é around it
    // is converted as usual.
    cases.push_back({"bytes that are not UTF-8 become lone surrogates",
                     {Note("data1", {"\xFFz\xC3\xC3\xA9"})},
                     Hex("FF FE 64 00 61 00 74 00 61 00 31 00 0D 00 0A 00"
                         "FF DC 7A 00 C3 DC E9 00 0D 00 0A 00"
                         "0D 00 0A 00 0D 00 0A 00")});
#endif
    for (const BytesCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        EXPECT_EQ(ManifestBytes(bc.notes), bc.bytes);
    }
}

// The listing and manifest operations called on their own, on a run's start state.
class ManifestTest : public JobTest {
  protected:
    void SetUp() override { PrepareRun(m_src, m_out); }
};

TEST_F(ManifestTest, WriteFileListReplacesALongerManifestInFull) {
    const CString manifest = Join(m_out, _T("file.txt"));
    WriteFile(manifest, std::string(1000, 'x'));
    g_vecNotes = kWorkedNotes;

    WriteFileList(m_out);

    EXPECT_EQ(ReadFile(manifest), kWorkedBytes);
    EXPECT_EQ(g_vecNotes.size(), 2u);  // left as it was
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}

TEST_F(ManifestTest, WriteFileListReportsATargetThatIsNoFolder) {
    const CString plain = m_temp / _T("plain");
    WriteFile(plain, "keep");
    const CString missing = m_temp / _T("missing");
    g_vecNotes = kWorkedNotes;

    for (const CString& target : {plain, missing}) {
        SCOPED_TRACE(U8(target));
        m_log.Clear();
        WriteFileList(target);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"错误 | 文件记录路径不存在"});
    }
    EXPECT_EQ(ReadFile(plain), "keep");
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(HasTemporaryFiles(m_temp.Path()));
}

#ifndef _WIN32
// A target the user may not write into: the manifest cannot be written, a box names its path, and
// the earlier manifest stays whole.
TEST_F(ManifestTest, WriteFileListReportsAManifestThatCannotBeWritten) {
    const CString manifest = Join(m_out, _T("file.txt"));
    WriteFile(manifest, "earlier manifest");
    namespace fs = std::filesystem;
    fs::permissions(FsPath(m_temp.Path()),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(FsPath(m_out), fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_exec | fs::perms::others_exec);
    g_vecNotes = kWorkedNotes;

    const UnprivilegedRun run = RunUnprivileged([&] {
        if (!fsvc::IsDirectory(m_out)) return std::string("unreachable");
        WriteFileList(m_out);
        std::string boxes;
        for (const std::string& box : Boxes()) boxes += box + "\n";
        return boxes;
    });
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    if (run.output == "unreachable") {
        GTEST_SKIP() << "the temporary folder " << U8(m_temp.Path())
                     << " cannot be reached by user 65534";
    }
    EXPECT_EQ(run.output, "错误 | 文件记录写入失败：" + U8(manifest) + "\n");
    EXPECT_EQ(ReadFile(manifest), "earlier manifest");
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}
#endif

// A batch folder's record holds every entry by name, subfolders included but not entered, in
// the same name order as a folder's enumeration (case-insensitive, ties by bytes), not by bytes.
TEST_F(ManifestTest, RecordBatchListsEntriesInNameOrder) {
    const CString folder = Join(m_out, _T("data3"));
    for (const TCHAR* name : {_T("c"), _T("_x"), _T("B"), _T("a"), _T("A"), _T(".h")}) {
        WriteFile(Join(folder, name), "");
    }
    WriteFile(Join(Join(folder, _T("sub")), _T("inner.txt")), "");
    g_vecNotes.push_back(Note(_T("data1"), {_T("kept")}));

    RecordBatch(folder, _T("data3"));

    ASSERT_EQ(g_vecNotes.size(), 2u);
    EXPECT_EQ(g_vecNotes[0].strDirName, _T("data1"));
    EXPECT_EQ(g_vecNotes[0].vecNames, std::vector<CString>{_T("kept\r\n")});
    EXPECT_EQ(g_vecNotes[1].strDirName, _T("data3"));
    EXPECT_EQ(g_vecNotes[1].vecNames,
              (std::vector<CString>{_T(".h\r\n"), _T("A\r\n"), _T("a\r\n"), _T("B\r\n"),
                                    _T("c\r\n"), _T("sub\r\n"), _T("_x\r\n")}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ManifestTest, RecordBatchReportsAFolderThatIsNoFolder) {
    const CString plain = Join(m_out, _T("data1"));
    WriteFile(plain, "");
    for (const CString& path : {plain, Join(m_out, _T("data2"))}) {
        SCOPED_TRACE(U8(path));
        m_log.Clear();
        RecordBatch(path, _T("data1"));
        EXPECT_EQ(Boxes(), std::vector<std::string>{"错误 | 文件记录路径不存在"});
        EXPECT_TRUE(g_vecNotes.empty());
    }
}

}  // namespace
}  // namespace testing_support
