// How the splitter handles clashing names, batch folders that exist already, incomplete copies,
// runs of more than 65,535 files and files whose size cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/split/mends_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

// The second (third, ...) file copied into one batch folder under a name already used there in
// this run gets the first free "stem (k).ext"; the first copy keeps its name and its content.
TEST_F(MendsTest, ClashingNamesGetFirstFreeName) {
    struct Case {
        const char* what;
        std::vector<SourceFile> sources;                        // collected in this order
        std::vector<std::pair<CString, std::string>> expected;  // in listing order
        // Where names ignore case (Windows), when that gives another result; else empty.
        std::vector<std::pair<CString, std::string>> expectedIgnoringCase = {};
    };
    const std::vector<Case> cases = {
        {"same name from two folders",
         {{_T("x/a.txt"), "1"}, {_T("y/a.txt"), "22"}},
         {{_T("a (2).txt"), "22"}, {_T("a.txt"), "1"}}},
        {"leading dot is not an extension",
         {{_T("x/.bashrc"), "1"}, {_T("y/.bashrc"), "22"}},
         {{_T(".bashrc"), "1"}, {_T(".bashrc (2)"), "22"}}},
        {"only the last dot starts the extension",
         {{_T("x/a.tar.gz"), "1"}, {_T("y/a.tar.gz"), "22"}},
         {{_T("a.tar (2).gz"), "22"}, {_T("a.tar.gz"), "1"}}},
        {"no dot, three times",
         {{_T("x/README"), "1"}, {_T("y/README"), "22"}, {_T("z/README"), "333"}},
         {{_T("README"), "1"}, {_T("README (2)"), "22"}, {_T("README (3)"), "333"}}},
        // Windows names ignore case, so there the second is a clash like any other.
        {"names differing in case",
         {{_T("x/A.txt"), "1"}, {_T("y/a.txt"), "22"}},
         {{_T("A.txt"), "1"}, {_T("a.txt"), "22"}},
         {{_T("a (2).txt"), "22"}, {_T("A.txt"), "1"}}},
        {"a number taken by a source file is skipped",
         {{_T("x/a (2).txt"), "1"}, {_T("x/a.txt"), "22"}, {_T("y/a.txt"), "333"}},
         {{_T("a (2).txt"), "1"}, {_T("a (3).txt"), "333"}, {_T("a.txt"), "22"}}},
        {"a name given to a clash clashes in turn",
         {{_T("x/a.txt"), "1"}, {_T("y/a.txt"), "22"}, {_T("z/a (2).txt"), "333"}},
         {{_T("a (2) (2).txt"), "333"}, {_T("a (2).txt"), "22"}, {_T("a.txt"), "1"}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString root = m_temp / (_T("case") + ToDecimal(++index));
        const CString src = Join(root, _T("src"));
        const CString out = Join(root, _T("out"));
        MakeDirs(out);
        for (const SourceFile& file : c.sources) WriteFile(Join(src, file.relative), file.content);

        RunDirect(src, out);

        const auto& expected = NamesIgnoreCase() && !c.expectedIgnoringCase.empty()
                                   ? c.expectedIgnoringCase
                                   : c.expected;
        std::vector<CString> expectedNames;
        for (const auto& [name, content] : expected) {
            expectedNames.push_back(name);
            const CString path = Join(Join(out, _T("data1")), name);
            if (Exists(path)) {
                EXPECT_EQ(ReadFile(path), content) << U8(name);
            } else {
                ADD_FAILURE() << "missing " << U8(name);
            }
        }
        std::vector<CString> sortedExpected = expectedNames;
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(Names(Join(out, _T("data1"))), sortedExpected);
        EXPECT_FALSE(Exists(Join(out, _T("data2"))));
        EXPECT_EQ(ReadFile(Join(out, _T("file.txt"))),
                  ExpectedManifest({{_T("data1"), expectedNames}}));
        EXPECT_TRUE(Boxes().empty());
    }
}

// Both clashing files count into the batch: two 2.5 MiB files of one name fill data1 exactly,
// so the next file (not the last) opens data2.
TEST_F(MendsTest, ClashingFilesBothCountInBatchBytes) {
    WriteSparseFile(Join(m_src, _T("x/a.bin")), 5 * kMiB / 2);
    WriteSparseFile(Join(m_src, _T("y/a.bin")), 5 * kMiB / 2);
    WriteFile(Join(m_src, _T("z/c.bin")), "c");
    WriteFile(Join(m_src, _T("z/d.bin")), "d");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))),
              (std::vector<CString>{_T("a (2).bin"), _T("a.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))), (std::vector<CString>{_T("c.bin"), _T("d.bin")}));
    EXPECT_EQ(Manifest(), ExpectedManifest({{_T("data1"), {_T("a (2).bin"), _T("a.bin")}},
                                            {_T("data2"), {_T("c.bin"), _T("d.bin")}}}));
}

// Names are tracked per batch folder: a name used in data1 is free again in data2.
TEST_F(MendsTest, NameUsedInEarlierBatchDoesNotClash) {
    WriteSparseFile(Join(m_src, _T("x/a.bin")), 3 * kMiB);
    WriteSparseFile(Join(m_src, _T("y/a.bin")), 3 * kMiB + 1);
    WriteFile(Join(m_src, _T("z/c.bin")), "c");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))), (std::vector<CString>{_T("a.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))), (std::vector<CString>{_T("a.bin"), _T("c.bin")}));
    EXPECT_EQ(SizesUnderOut()[_T("data1/a.bin")], 3 * kMiB);
    EXPECT_EQ(SizesUnderOut()[_T("data2/a.bin")], 3 * kMiB + 1);
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// A second run over the same source and target gives the same folders, files and file.txt:
// same-named files the first run left are replaced (no "(3)"), and data1, holding nothing from
// the second run, still takes a first file larger than the batch limit.
TEST_F(MendsTest, RerunIntoSameTargetGivesSameResult) {
    WriteSparseFile(Join(m_src, _T("big.bin")), 6 * kMiB);
    WriteFile(Join(m_src, _T("x/a.txt")), "first");
    WriteFile(Join(m_src, _T("y/a.txt")), "second");
    const std::string expectedManifest = ExpectedManifest(
        {{_T("data1"), {_T("big.bin")}}, {_T("data2"), {_T("a (2).txt"), _T("a.txt")}}});
    const std::map<CString, uint64_t> expectedSizes = {{_T("data1/big.bin"), 6 * kMiB},
                                                       {_T("data2/a (2).txt"), 6},
                                                       {_T("data2/a.txt"), 5},
                                                       {_T("file.txt"), expectedManifest.size()}};

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RunDirect(m_src, m_out);
        EXPECT_EQ(SizesUnderOut(), expectedSizes);
        EXPECT_EQ(Contents(_T("data2")), (std::map<CString, std::string>{
                                             {_T("a (2).txt"), "second"}, {_T("a.txt"), "first"}}));
        EXPECT_EQ(Manifest(), expectedManifest);
        EXPECT_EQ(g_nBatch, 2);
        EXPECT_TRUE(Boxes().empty());
    }
}

// Batch folders that exist when the run reaches them are used as they are: what they hold stays,
// same names are replaced, only this run's bytes count, and they are listed like created ones.
TEST_F(MendsTest, ExistingBatchFoldersAreUsedAndListed) {
    WriteSparseFile(Join(m_out, _T("data1/old.bin")), 5 * kMiB);
    WriteFile(Join(m_out, _T("data1/a.bin")), "stale");
    WriteFile(Join(m_out, _T("data2/keep.txt")), "kept");
    WriteSparseFile(Join(m_src, _T("a.bin")), 3 * kMiB);
    WriteSparseFile(Join(m_src, _T("b.bin")), 2 * kMiB);
    WriteFile(Join(m_src, _T("c.bin")), "c");
    WriteFile(Join(m_src, _T("d.bin")), "d");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))),
              (std::vector<CString>{_T("a.bin"), _T("b.bin"), _T("old.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))),
              (std::vector<CString>{_T("c.bin"), _T("d.bin"), _T("keep.txt")}));
    EXPECT_FALSE(Exists(Join(m_out, _T("data3"))));
    EXPECT_EQ(SizesUnderOut()[_T("data1/a.bin")], 3 * kMiB);  // replaced, not "stale"
    EXPECT_EQ(SizesUnderOut()[_T("data1/old.bin")], 5 * kMiB);
    EXPECT_EQ(ReadFile(Join(m_out, _T("data2/keep.txt"))), "kept");
    EXPECT_EQ(Manifest(),
              ExpectedManifest({{_T("data1"), {_T("a.bin"), _T("b.bin"), _T("old.bin")}},
                                {_T("data2"), {_T("c.bin"), _T("d.bin"), _T("keep.txt")}}}));
    EXPECT_EQ(g_nBatch, 2);
    EXPECT_TRUE(Boxes().empty());
}

// A copy whose final rename fails (a folder stands at the destination name) removes its
// temporary file, reports the source and leaves the folder as it was; the run goes on.
TEST_F(MendsTest, CopyFailingAtRenameLeavesNoTemporaryFile) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("b.txt")), "b");
    WriteFile(Join(m_src, _T("c.txt")), "c");
    WriteFile(Join(m_out, _T("data1/b.txt/inside")), "inside");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"文件拆分失败 | " + U8(Join(m_src, _T("b.txt")))}));
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(FilesUnder(Join(m_out, _T("data1"))),
              (std::vector<CString>{_T("a.txt"), _T("b.txt/inside"), _T("c.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/b.txt/inside"))), "inside");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/c.txt"))), "c");
    EXPECT_EQ(Manifest(),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("b.txt"), _T("c.txt")}}}));
}

// More than 65,535 files: the bar gets the true count as its range and ends at that bound, and
// the status line ends at 100%. Every path is missing, so each copy fails at once.
TEST_F(MendsTest, ProgressRangeHoldsTrueCountAboveSixteenBits) {
    constexpr int kFiles = 70000;
    PrepareRun(m_src, m_out);
    const CString missing = m_temp / _T("missing");
    g_vecFiles.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) g_vecFiles.push_back(Join(missing, ToDecimal(i)));
    SetErrorBoxHost(nullptr);  // the failures are counted; 70,000 recorded boxes add nothing

    SplitFiles(m_src, m_out);

    const std::vector<std::string> entries = m_log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "range 0 70000");
    EXPECT_EQ(m_progress.Upper(), kFiles);
    EXPECT_EQ(m_progress.Position(), kFiles);
    EXPECT_EQ(m_log.Count("step"), static_cast<size_t>(kFiles));
    const std::vector<std::string> statuses = StatusTexts();
    ASSERT_EQ(statuses.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(statuses[kFiles / 2 - 1], "Spliting：50%");
    EXPECT_EQ(statuses.back(), "Spliting：100%");
    EXPECT_EQ(g_counters.nFailures.load(), static_cast<uint64_t>(kFiles));
    EXPECT_EQ(Manifest(), ExpectedManifest({{_T("data1"), {}}}));
}

// A file whose size cannot be read (removed after collection) counts as 0 bytes, not as the
// size of the file before it: a.bin + c.bin fill data1 exactly, and d.bin opens data2. Its copy
// is still attempted and reported.
TEST_F(MendsTest, UnreadableSizeCountsAsZero) {
    WriteSparseFile(Join(m_src, _T("a.bin")), 3 * kMiB);
    WriteSparseFile(Join(m_src, _T("b.bin")), 1);
    WriteSparseFile(Join(m_src, _T("c.bin")), 2 * kMiB);
    WriteFile(Join(m_src, _T("d.bin")), "d");
    WriteFile(Join(m_src, _T("e.bin")), "e");

    PrepareRun(m_src, m_out);
    CollectFiles(m_src, m_out);
    ASSERT_EQ(g_vecFiles.size(), 5u);
    std::filesystem::remove(FsPath(Join(m_src, _T("b.bin"))));
    SplitFiles(m_src, m_out);

    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"文件拆分失败 | " + U8(Join(m_src, _T("b.bin")))}));
    EXPECT_EQ(Names(Join(m_out, _T("data1"))), (std::vector<CString>{_T("a.bin"), _T("c.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))), (std::vector<CString>{_T("d.bin"), _T("e.bin")}));
    EXPECT_FALSE(Exists(Join(m_out, _T("data3"))));
    EXPECT_EQ(StatusTexts().back(), "Spliting：100%");
}

}  // namespace
}  // namespace testing_support
