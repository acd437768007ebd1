/*
 * Checks the list of batch folders and their entries at each stage: turned into bytes, read back,
 * written to disk, and filled from a real folder. The first two tests work on plain records in
 * memory, while the fixture's tests go through the global g_vecNotes, which RecordBatch appends to
 * and WriteFileList writes out as file.txt. Expected bytes come from hex typed by hand or from
 * ExpectedManifest, so the writer is not measured only against itself. The failure cases expect
 * exactly one message box and look for side effects on the disk or in the records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split/manifest.h"
#include "tests/split/manifest_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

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

// One row of the byte table: the records that go in and the complete output expected, mark
// included.
struct BytesCase {
    const char* name;
    std::vector<DirNotes> notes;
    std::string bytes;
};

// The mark comes once, then each record is its name and CR LF, its entries each with CR LF, and
// two more CR LF. A record without entries therefore has three CR LF in a row after its name. In
// the last case U+20BB7 is the pair D842 DFB7, which little-endian order stores as 42 D8 B7 DF.
TEST(ManifestBytesTest, AreUtf16LeWithMarkAndRecordFraming) {
    // Guards the hex typed above: 2 bytes of mark, 36 for data1 and 50 for data2 make 88.
    ASSERT_EQ(kWorkedBytes.size(), 88u);
    const std::vector<BytesCase> cases = {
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
    for (const BytesCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        EXPECT_EQ(ManifestBytes(bc.notes), bc.bytes);
    }
}

// The manifest written from records reads back as the same records, whatever the names hold and
// wherever the reader's pieces split the bytes. A name whose units are not valid UTF-16 on their
// own (a lone low surrogate: on Linux a byte that is no UTF-8) comes back as it went in.
TEST(ManifestRoundTripTest, BytesWrittenReadBackAsTheSameRecords) {
    const CString longName(255, _T('n'));
    CString longWideName;  // 127 characters outside the BMP: 254 UTF-16 units
    for (int i = 0; i < 127; ++i) longWideName += _T("𠮷");
    std::vector<CString> manyLongNames;  // far more than one 64 KiB piece of the writer
    for (int i = 0; i < 300; ++i) {
        const CString number = ToDecimal(i);
        // Every name is padded to 250 characters plus ".bin", so 254 units. With CR LF that is 512
        // bytes an entry, and 300 entries take 153,600 bytes, which spans more than two pieces of
        // 64 KiB.
        manyLongNames.push_back(number + CString(250 - number.size(), _T('x')) + _T(".bin"));
    }
    const struct {
        const char* what;
        std::vector<DirNotes> notes;
    } cases[] = {
        {"no records", {}},
        {"one empty batch folder", {Note(_T("data1"), {})}},
        {"empty batch folders around one with entries",
         {Note(_T("data1"), {}), Note(_T("data2"), {_T("a.txt"), _T("b.txt")}),
          Note(_T("data3"), {})}},
        {"the worked example", kWorkedNotes},
        {"names outside the BMP and Chinese names",
         {Note(_T("data1"), {_T("𠮷.txt"), _T("数据.txt"), _T("😀 😀")})}},
        {"lone low surrogates",
         {Note(_T("data1"),
               {FromUtf16(u"raw\xDCFF.bin"), FromUtf16(u"\xDC80"), FromUtf16(u"a\xDCC3\xDCA9z")})}},
        {"names of the longest length",
         {Note(_T("data1"), {longName, longWideName}), Note(_T("data2"), manyLongNames)}},
        {"spaces, dots and a name like a batch folder's",
         {Note(_T("data7"), {_T(" lead"), _T("trail "), _T(".hidden"), _T("data1"), _T("..x")})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = ManifestBytes(c.notes);
        std::string streamed;
        // The overload with a callback hands the bytes over in pieces; joined in order they must
        // equal the string returned whole.
        ASSERT_TRUE(ManifestBytes(c.notes, [&](const std::string& piece) {
            streamed += piece;
            return true;
        }));
        EXPECT_TRUE(streamed == bytes) << "the streamed bytes differ from the whole";
        uint64_t nEntries = 0;
        for (const DirNotes& note : c.notes) nEntries += note.vecNames.size();
        // Pieces of 1 byte cut every UTF-16 unit in half, and pieces of 3 end inside a unit every
        // other time, so the reader has to carry a half unit, a surrogate pair or a CR LF over to
        // the next piece.
        for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}, kManifestBufferBytes}) {
            SCOPED_TRACE(piece);
            std::vector<DirNotes> read;
            const ManifestScan scan = ScanManifestBytes(
                bytes,
                [&](ManifestFolder& folder) {
                    // The scan delivers entries without their line ends; Note adds CR LF again so
                    // they can be compared with the records that went in.
                    read.push_back(Note(folder.strName, folder.vecEntries));
                    return true;
                },
                piece);
            ASSERT_EQ(scan.result, ManifestRead::kRead) << U8(ManifestReadText(scan.result));
            EXPECT_EQ(scan.nFolders, c.notes.size());
            EXPECT_EQ(scan.nEntries, nEntries);
            // Must stop the test on a mismatch, because the loop below uses the same index for
            // both vectors.
            ASSERT_EQ(read.size(), c.notes.size());
            for (size_t i = 0; i < read.size(); ++i) {
                EXPECT_EQ(read[i].strDirName, c.notes[i].strDirName);
                EXPECT_TRUE(read[i].vecNames == c.notes[i].vecNames)
                    << U8(c.notes[i].strDirName) << " reads back with other entries";
            }
        }
    }
}

TEST_F(ManifestTest, WriteFileListReplacesALongerManifestInFull) {
    const CString manifest = Join(m_out, _T("file.txt"));
    // 1000 bytes are far more than the 88 written next, so a writer that did not cut the old
    // content off would leave a tail of x.
    WriteFile(manifest, std::string(1000, 'x'));
    g_vecNotes = kWorkedNotes;

    WriteFileList(Run(), m_out);

    EXPECT_EQ(ReadFile(manifest), kWorkedBytes);
    EXPECT_EQ(g_vecNotes.size(), 2u);  // left as it was
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}

// A manifest far larger than the pieces it is written in: the pieces join without a seam, and
// what is written equals the manifest built by hand.
TEST_F(ManifestTest, WriteFileListWritesALargeManifestWhole) {
    // The same names are kept twice: bare for ExpectedManifest, and with CR LF in g_vecNotes for
    // the code under test.
    std::vector<ManifestRecord> records(3);
    g_vecNotes.clear();
    for (size_t r = 0; r < records.size(); ++r) {
        records[r].name = _T("data") + ToDecimal(static_cast<long long>(r + 1));
        for (int i = 0; i < 7000; ++i)
            records[r].entries.push_back(_T("名前-") + ToDecimal(i) + _T(".jpg"));
        g_vecNotes.push_back(Note(records[r].name, records[r].entries));
    }

    WriteFileList(Run(), m_out);

    const std::string expected = ExpectedManifest(records);
    // Keeps the test meaningful: 21,000 entries of at least 20 bytes give over 420,000 bytes, well
    // above four pieces of 64 KiB.
    ASSERT_GT(expected.size(), 4u * 64 * 1024);
    // Compared inside EXPECT_TRUE so that a failure does not print both manifests in full.
    EXPECT_TRUE(ReadFile(Join(m_out, _T("file.txt"))) == expected) << "manifest differs";
    EXPECT_TRUE(ManifestBytes(g_vecNotes) == expected) << "manifest bytes differ";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ManifestTest, WriteFileListReportsATargetThatIsNoFolder) {
    const CString plain = m_temp / _T("plain");
    WriteFile(plain, "keep");
    const CString missing = m_temp / _T("missing");
    g_vecNotes = kWorkedNotes;

    for (const CString& target : {plain, missing}) {
        SCOPED_TRACE(U8(target));
        // Each target must give exactly one box of its own, so the box from the pass before is
        // dropped first.
        m_log.Clear();
        WriteFileList(Run(), target);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"错误 | 文件记录路径不存在"});
    }
    EXPECT_EQ(ReadFile(plain), "keep");
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(HasTemporaryFiles(m_temp.Path()));
}

// A batch folder's record holds every entry by name, subfolders included but not entered, in
// the same name order as a folder's enumeration (case-insensitive, ties by bytes), not by bytes.
// Where names ignore case, "A" names the file "a" written before it.
TEST_F(ManifestTest, RecordBatchListsEntriesInNameOrder) {
    const CString folder = Join(m_out, _T("data3"));
    // Written out of order on purpose. "_x" tells the orders apart: by bytes it would stand
    // between "B" and "a", but with letters compared as capitals it follows them all.
    for (const TCHAR* name : {_T("c"), _T("_x"), _T("B"), _T("a"), _T("A"), _T(".h")}) {
        WriteFile(Join(folder, name), "");
    }
    WriteFile(Join(Join(folder, _T("sub")), _T("inner.txt")), "");
    // A record already present must stay first and unchanged, since RecordBatch adds to the end.
    g_vecNotes.push_back(Note(_T("data1"), {_T("kept")}));

    RecordBatch(Run(), folder, _T("data3"));

    ASSERT_EQ(g_vecNotes.size(), 2u);
    EXPECT_EQ(g_vecNotes[0].strDirName, _T("data1"));
    EXPECT_EQ(g_vecNotes[0].vecNames, std::vector<CString>{_T("kept\r\n")});
    EXPECT_EQ(g_vecNotes[1].strDirName, _T("data3"));
    std::vector<CString> expected = {_T(".h\r\n"), _T("A\r\n"),   _T("a\r\n"), _T("B\r\n"),
                                     _T("c\r\n"),  _T("sub\r\n"), _T("_x\r\n")};
    // Index 1 is "A", the spelling that never becomes a separate file there.
    if (NamesIgnoreCase()) expected.erase(expected.begin() + 1);
    EXPECT_EQ(g_vecNotes[1].vecNames, expected);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ManifestTest, RecordBatchReportsAFolderThatIsNoFolder) {
    const CString plain = Join(m_out, _T("data1"));
    WriteFile(plain, "");
    for (const CString& path : {plain, Join(m_out, _T("data2"))}) {
        SCOPED_TRACE(U8(path));
        m_log.Clear();
        RecordBatch(Run(), path, _T("data1"));
        EXPECT_EQ(Boxes(), std::vector<std::string>{"错误 | 文件记录路径不存在"});
        // A folder that cannot be listed adds no record at all, not even one with an empty entry
        // list.
        EXPECT_TRUE(g_vecNotes.empty());
    }
}

}  // namespace
}  // namespace testing_support
