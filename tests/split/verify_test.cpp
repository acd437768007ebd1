// Checking a finished split: file.txt read back byte by byte, and a real split's target checked
// against its manifest and its source after one thing in it was changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "split/verify.h"
#include "tests/split/manifest_cases.h"
#include "tests/split/verify_cases.h"

namespace testing_support {
namespace {

// UTF-16 text as the manifest stores it: two bytes per unit, the low byte first.
std::string Le(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

const std::string kMark = Hex("FF FE");

// A name whose last unit is a lone low surrogate: on Linux the byte 0xFF, which is no UTF-8, as
// the manifest writes it; on Windows a name NTFS allows though it is no valid UTF-16.
const CString kNoTextName = FromUtf16(u"raw\xDCFF.bin");

struct ManifestCase {
    const char* what;
    bool present;  // false: no file.txt at all
    std::string bytes;
    ManifestRead expected;
    std::vector<ManifestRecord> records;  // what a kRead gives
};

// Every way file.txt can fail to be a manifest, each with its own result, and manifests the writer
// makes with the records they were made from.
std::vector<ManifestCase> ManifestCases() {
    const std::vector<ManifestRecord> twoFolders = {
        {_T("data1"), {_T("a.txt"), _T("数据.txt"), _T("𠮷.jpg"), kNoTextName}},
        {_T("data2"), {}},
    };
    const std::string twoFolderBytes = ExpectedManifest(twoFolders);
    const std::string oneRecord = Le(u"data1\r\na.txt\r\n\r\n\r\n");
    return {
        {"the mark alone: no folders", true, kMark, ManifestRead::kRead, {}},
        {"one empty folder",
         true,
         kMark + Le(u"data1\r\n\r\n\r\n"),
         ManifestRead::kRead,
         {{_T("data1"), {}}}},
        {"two folders as the writer makes them", true, twoFolderBytes, ManifestRead::kRead,
         twoFolders},
        {"no file", false, "", ManifestRead::kUnreadable, {}},
        {"an empty file", true, "", ManifestRead::kNotUtf16, {}},
        {"no byte-order mark", true, oneRecord, ManifestRead::kNotUtf16, {}},
        {"big-endian mark", true, Hex("FE FF") + oneRecord, ManifestRead::kNotUtf16, {}},
        {"UTF-8 text", true, "data1\r\na.txt\r\n\r\n\r\n", ManifestRead::kNotUtf16, {}},
        {"odd length", true, kMark + oneRecord + "\x0D", ManifestRead::kCutShort, {}},
        {"cut in the middle of a name",
         true,
         kMark + Le(u"data1\r\na.t"),
         ManifestRead::kCutShort,
         {}},
        {"cut between CR and LF",
         true,
         kMark + Le(u"data1\r\na.txt\r"),
         ManifestRead::kCutShort,
         {}},
        {"cut after the folder's name",
         true,
         kMark + Le(u"data1\r\n"),
         ManifestRead::kCutShort,
         {}},
        {"cut before the record's second empty line",
         true,
         kMark + Le(u"data1\r\na.txt\r\n\r\n"),
         ManifestRead::kCutShort,
         {}},
        {"cut between the halves of a surrogate pair",
         true,
         kMark + Le(u"data1\r\n") + Hex("42 D8"),
         ManifestRead::kCutShort,
         {}},
        {"a whole record, then a cut one",
         true,
         kMark + oneRecord + Le(u"data2\r\nb"),
         ManifestRead::kCutShort,
         {}},
        {"high surrogate without its low half",
         true,
         kMark + Le(u"data1\r\n") + Hex("42 D8 61 00") + Le(u"\r\n\r\n\r\n"),
         ManifestRead::kInvalid,
         {}},
        {"a record named as no batch folder",
         true,
         kMark + Le(u"notes\r\na.txt\r\n\r\n\r\n"),
         ManifestRead::kInvalid,
         {}},
        {"an empty line where a record starts",
         true,
         kMark + Le(u"\r\n\r\n"),
         ManifestRead::kInvalid,
         {}},
        {"an entry after the first empty line",
         true,
         kMark + Le(u"data1\r\na.txt\r\n\r\nb.txt\r\n\r\n\r\n"),
         ManifestRead::kInvalid,
         {}},
        {"a line ended by LF alone",
         true,
         kMark + Le(u"data1\na.txt\r\n\r\n\r\n"),
         ManifestRead::kInvalid,
         {}},
        {"an odd length after a fault in the text",
         true,
         kMark + Le(u"notes\r\n\r\n\r\n") + "\x0D",
         ManifestRead::kCutShort,
         {}},
    };
}

void ExpectRecords(const std::vector<ManifestFolder>& folders,
                   const std::vector<ManifestRecord>& records) {
    ASSERT_EQ(folders.size(), records.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].strName, records[i].name);
        EXPECT_EQ(folders[i].vecEntries, records[i].entries);
    }
}

// Every way file.txt can fail to be a manifest is told by its own result, and a manifest the
// writer made reads back as the records it was made from.
TEST(VerifyManifestTest, ReadManifestTellsWhatTheBytesAre) {
    TempDir temp;
    const CString path = temp / _T("file.txt");
    for (const ManifestCase& c : ManifestCases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(FsPath(path));
        if (c.present) WriteFile(path, c.bytes);
        // Stale records must not survive a read.
        std::vector<ManifestFolder> folders = {{_T("data9"), {_T("stale")}}};

        const ManifestRead result = ReadManifest(path, folders);
        EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected))
            << U8(ManifestReadText(result));

        ExpectRecords(folders, c.records);
    }
}

// The reader takes file.txt a piece at a time: whatever the size of its pieces, so wherever a
// piece ends (between the bytes of a unit, the halves of a surrogate pair, CR and LF, in a name,
// between records), each manifest reads as it reads whole.
TEST(VerifyManifestTest, ReadsAlikeInPiecesOfAnySize) {
    TempDir temp;
    const CString path = temp / _T("file.txt");
    for (const ManifestCase& c : ManifestCases()) {
        if (!c.present) continue;
        SCOPED_TRACE(c.what);
        WriteFile(path, c.bytes);
        for (size_t piece = 1; piece <= 9; ++piece) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
            for (const bool fromFile : {false, true}) {
                SCOPED_TRACE(fromFile ? "from the file" : "from its bytes");
                std::vector<ManifestFolder> folders;
                const ManifestRecordFn keep = [&](ManifestFolder& folder) {
                    folders.push_back(folder);
                    return true;
                };
                const ManifestScan scan = fromFile ? ScanManifest(path, keep, piece)
                                                   : ScanManifestBytes(c.bytes, keep, piece);
                EXPECT_EQ(static_cast<int>(scan.result), static_cast<int>(c.expected))
                    << U8(ManifestReadText(scan.result));
                EXPECT_FALSE(scan.bEnded);
                if (c.expected != ManifestRead::kRead) continue;
                ExpectRecords(folders, c.records);
                EXPECT_EQ(scan.nFolders, c.records.size());
                size_t entries = 0;
                for (const ManifestRecord& record : c.records) entries += record.entries.size();
                EXPECT_EQ(scan.nEntries, entries);
            }
        }
    }
}

// A record handler that says no ends the reading at that record.
TEST(VerifyManifestTest, AHandlerEndsTheReading) {
    const std::string bytes =
        ExpectedManifest({{_T("data1"), {_T("a")}}, {_T("data2"), {}}, {_T("data3"), {_T("c")}}});
    for (const size_t piece : {size_t{1}, kManifestBufferBytes}) {
        std::vector<CString> seen;
        const ManifestScan scan = ScanManifestBytes(
            bytes,
            [&](ManifestFolder& folder) {
                seen.push_back(folder.strName);
                return seen.size() < 2;
            },
            piece);
        EXPECT_TRUE(scan.bEnded);
        EXPECT_EQ(seen, (std::vector<CString>{_T("data1"), _T("data2")}));
    }
}

TEST_F(VerifyTest, TellsEachChangeToASplitsTarget) {
    const std::vector<TargetCase> cases = {
        {"the split as it was left", nullptr, {}, {}},
        {"a copy removed",
         [](const CString& out) { std::filesystem::remove(FsPath(Join(out, _T("data2/b.bin")))); },
         {"missing data2/b.bin"},
         {"missing data2/b.bin", "missing data2/b.bin <- b.bin"}},
        {"two copies changed, their sizes kept",
         [](const CString& out) {
             WriteSizedFile(Join(out, _T("data1/a.bin")), 3 * kMiB, 9);
             WriteFile(Join(out, _T("data2/b (2).bin")), "x");
         },
         {},
         {"different data1/a.bin <- a.bin", "different data2/b (2).bin <- sub/b.bin"}},
        {"a folder in place of a copy, which does not read",
         [](const CString& out) {
             std::filesystem::remove(FsPath(Join(out, _T("data1/a.bin"))));
             MakeDirs(Join(out, _T("data1/a.bin")));
         },
         {},
         {"different data1/a.bin <- a.bin | cause"}},
        {"a file added to a batch folder",
         [](const CString& out) { WriteFile(Join(out, _T("data1/stray.txt")), "x"); },
         {"unlisted data1/stray.txt"},
         {"unlisted data1/stray.txt", "extra data1/stray.txt"}},
        {"a batch folder the manifest does not list",
         [](const CString& out) {
             WriteFile(Join(out, _T("data10/x.txt")), "x");
             MakeDirs(Join(out, _T("data3")));
             // Neither a file of a batch folder's name nor a folder of another name is one.
             WriteFile(Join(out, _T("data4")), "x");
             MakeDirs(Join(out, _T("notes")));
         },
         {"unlisted data3", "unlisted data10"},
         {"unlisted data3", "unlisted data10", "extra data10/x.txt"}},
        {"a listed batch folder removed",
         [](const CString& out) { std::filesystem::remove_all(FsPath(Join(out, _T("data2")))); },
         {"missing data2"},
         {"missing data2", "missing data2/b.bin <- b.bin", "missing data2/b (2).bin <- sub/b.bin"}},
        {"a copy still being written is no entry",
         [](const CString& out) {
             std::filesystem::remove(FsPath(Join(out, _T("data2/b.bin"))));
             WriteFile(Join(out, _T("data2/.kestrova-4242-7.tmp")), "half a copy");
         },
         {"missing data2/b.bin"},
         {"missing data2/b.bin", "missing data2/b.bin <- b.bin"}},
        // Only the temporary names' one exact form is the program's: a user's file that looks
        // like one is an entry like any other.
        {"a user's file named like a temporary file",
         [](const CString& out) { WriteFile(Join(out, _T("data1/.kestrova-notes.tmp")), "x"); },
         {"unlisted data1/.kestrova-notes.tmp"},
         {"unlisted data1/.kestrova-notes.tmp", "extra data1/.kestrova-notes.tmp"}},
        {"the lock file of a run into a batch folder is no entry",
         [](const CString& out) { WriteFile(Join(out, _T("data1/.kestrova-lock")), ""); },
         {},
         {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TargetCase& c = cases[i];
        SCOPED_TRACE(c.what);
        const CString out = SplitInto(_T("out-") + ToDecimal(static_cast<long long>(i)));
        if (c.change) c.change(out);

        for (const bool withSource : {false, true}) {
            SCOPED_TRACE(withSource ? "with the source" : "without the source");
            const CheckOutcome outcome = Check(out, withSource ? m_src : CString());
            EXPECT_EQ(outcome.result, VerifyResult::kChecked);
            EXPECT_EQ(outcome.manifest, ManifestRead::kRead);
            EXPECT_EQ(outcome.problems, withSource ? c.withSource : c.withoutSource);
            EXPECT_EQ(outcome.summary.nFolders, 2u);
            EXPECT_EQ(outcome.summary.nEntries, 3u);
            EXPECT_EQ(outcome.summary.nSourceFiles, withSource ? 3u : 0u);
            for (const ProblemKind kind :
                 {ProblemKind::kMissing, ProblemKind::kExtra, ProblemKind::kDifferent,
                  ProblemKind::kUnlisted, ProblemKind::kListedTwice}) {
                const std::string name = U8(ProblemKindName(kind)) + " ";
                size_t told = 0;
                for (const std::string& problem : outcome.problems) {
                    told += problem.compare(0, name.size(), name) == 0;
                }
                EXPECT_EQ(outcome.summary.nProblems[static_cast<int>(kind)], told) << name;
            }
            EXPECT_EQ(Run().counters.nTotalFiles, withSource ? 3u : 0u);
            EXPECT_EQ(outcome.nFilesChecked, withSource ? 3u : 0u);
            EXPECT_EQ(Run().counters.nFilesDone, 0u);  // the check counts into its own counters
        }
    }
}

// A manifest that lists an entry, or a batch folder, more than once was not written from the
// target: each repetition is told, in the order of the manifest, with or without the source.
TEST_F(VerifyTest, TellsEntriesAndFoldersListedTwice) {
    const CString out = SplitInto(_T("out"));
    WriteFile(Join(out, _T("file.txt")),
              ExpectedManifest(
                  {{_T("data1"), {_T("a.bin"), _T("a.bin"), _T("a.bin"), _T("a.bin"), _T("a.bin")}},
                   {_T("data2"), {_T("b.bin"), _T("b (2).bin"), _T("b.bin")}},
                   {_T("data2"), {_T("b.bin"), _T("b (2).bin")}}}));
    const std::vector<std::string> twice = {"listed twice data1/a.bin", "listed twice data1/a.bin",
                                            "listed twice data1/a.bin", "listed twice data1/a.bin",
                                            "listed twice data2/b.bin", "listed twice data2"};
    for (const bool withSource : {false, true}) {
        SCOPED_TRACE(withSource ? "with the source" : "without the source");
        const CheckOutcome outcome = Check(out, withSource ? m_src : CString());
        EXPECT_EQ(outcome.result, VerifyResult::kChecked);
        EXPECT_EQ(outcome.problems, twice);
        EXPECT_EQ(outcome.summary.nProblems[static_cast<int>(ProblemKind::kListedTwice)], 6u);
        EXPECT_EQ(outcome.summary.Problems(), 6u);
    }
}

// The size of file.txt is no bound: only a record, which the check holds while it matches it
// against its folder, is. A record, or a line that never ends, larger than that is refused as too
// large, not as cut short or unreadable; a file of many records each within it reads.
TEST(VerifyManifestTest, ARecordTooLargeToHoldSaysSo) {
    const std::vector<ManifestRecord> records = {
        {_T("data1"), {_T("a.bin"), _T("b.bin")}},
        {_T("data2"), {_T("c.bin")}},
        {_T("data3"), {_T("d.bin"), _T("e.bin")}},
    };
    const std::string bytes = ExpectedManifest(records);
    // data1's record is the largest: its name, two entries and three line ends.
    const uint64_t largest = 2 * (5 + 2 + 5 + 2 + 5 + 2 + 2 + 2);
    ASSERT_GT(bytes.size(), 2 * largest);
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t maxRecord;
        ManifestRead expected;
    };
    const std::vector<Case> cases = {
        {"every record within the bound", bytes, largest, ManifestRead::kRead},
        {"one record past it", bytes, largest - 2, ManifestRead::kTooLarge},
        {"a line that never ends", kMark + Le(std::u16string(40, u'x')), largest,
         ManifestRead::kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ManifestScan scan = ScanManifestBytes(c.bytes, ManifestRecordFn(), 3, c.maxRecord);
        EXPECT_EQ(static_cast<int>(scan.result), static_cast<int>(c.expected))
            << U8(ManifestReadText(scan.result));
    }
    EXPECT_EQ(U8(ManifestReadText(ManifestRead::kTooLarge)),
              "file.txt lists a batch folder larger than the 1 GiB the check holds at once");
}

// Every byte of the source and of its copies is read once, and counted as read.
TEST_F(VerifyTest, CountsTheBytesItCompares) {
    const CString out = SplitInto(_T("out"));
    const CheckOutcome outcome = Check(out, m_src);
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
    EXPECT_EQ(outcome.nBytesRead, 2 * kSourceBytes);
    EXPECT_EQ(outcome.nFilesChecked, 3u);
    // The check counts into its own counters, not into the split's.
    EXPECT_EQ(Run().counters.nBytesCopied, 0u);
    EXPECT_EQ(Run().counters.nFilesDone, 0u);
}

// A manifest that does not read ends the check before anything else is looked at.
TEST_F(VerifyTest, StopsAtAManifestThatDoesNotRead) {
    const std::vector<std::pair<const char*, std::function<void(const CString&)>>> changes = {
        {"removed", [](const CString& path) { std::filesystem::remove(FsPath(path)); }},
        {"cut short",
         [](const CString& path) {
             std::filesystem::resize_file(FsPath(path),
                                          std::filesystem::file_size(FsPath(path)) - 2);
         }},
    };
    const std::vector<ManifestRead> expected = {ManifestRead::kUnreadable, ManifestRead::kCutShort};
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].first);
        const CString out = SplitInto(_T("out-") + ToDecimal(static_cast<long long>(i)));
        changes[i].second(Join(out, _T("file.txt")));
        std::filesystem::remove(FsPath(Join(out, _T("data1/a.bin"))));
        const CheckOutcome outcome = Check(out, m_src);
        EXPECT_EQ(outcome.result, VerifyResult::kBadManifest);
        EXPECT_EQ(outcome.manifest, expected[i]);
        EXPECT_EQ(outcome.problems, std::vector<std::string>{});
        EXPECT_EQ(Run().counters.nTotalFiles, 0u);
    }
}

// A raised stop flag ends a check with and without a source before it tells anything.
TEST_F(VerifyTest, EndsWhenStopped) {
    const CString out = SplitInto(_T("out"));
    std::filesystem::remove_all(FsPath(Join(out, _T("data2"))));
    for (const bool withSource : {false, true}) {
        SCOPED_TRACE(withSource ? "with the source" : "without the source");
        PrepareRun(withSource ? m_src : CString(), out);
        Run().stopFlag.Raise();
        ProblemRecorder recorder(out, m_src);
        VerifySummary summary;
        ManifestRead manifest = ManifestRead::kInvalid;
        VerifyCounters counters;
        EXPECT_EQ(VerifySplit(Run(), recorder, summary, manifest, counters),
                  VerifyResult::kStopped);
        EXPECT_EQ(manifest, ManifestRead::kRead);
        EXPECT_EQ(recorder.problems, std::vector<std::string>{});
        EXPECT_EQ(Run().counters.nFilesDone, 0u);
        EXPECT_EQ(counters.nFilesChecked, 0u);
    }
}

}  // namespace
}  // namespace testing_support
