#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/split/batch_rule_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLimit = 5 * kMiB;  // 5,242,880 bytes

using BatchRuleTest = JobTest;

// One file through the batch rule: the count so far, the file, and what the rule must give.
struct RuleCase {
    const char* name;
    uint64_t bytesSoFar;  // counted into the current folder before the file
    uint64_t size;        // the file's size
    bool last;            // the last file of the run
    bool stillEmpty;      // the current folder is usable and holds no copy of this run
    bool newFolder;       // the file opens a new folder
    uint64_t bytesAfter;  // counted into the file's folder after it
};

// The rule on its own: when a file opens a new folder, and what the current folder counts after it.
TEST(BatchRule, OpensANewFolderOnlyWhenTheFileDoesNotFitAndMayMoveOn) {
    constexpr uint64_t kOver = 6 * kMiB;  // more than one folder may count
    const RuleCase cases[] = {
        {"a file that fits is counted in", 3 * kMiB, 2 * kMiB, false, false, false, kLimit},
        {"exactly the limit still fits", 0, kLimit, false, true, false, kLimit},
        {"an empty file fits a full folder", kLimit, 0, false, false, false, kLimit},
        {"one byte past the limit opens a folder", kLimit, 1, false, false, true, 1},
        {"an empty file after an oversized one opens a folder", kOver, 0, false, false, true, 0},
        {"the last file stays although it does not fit", kLimit, 1, true, false, false, 1},
        {"a still empty folder takes an oversized file", 0, kOver, false, true, false, kOver},
        {"after failed copies a still empty folder stays", 3 * kMiB, 3 * kMiB, false, true, false,
         3 * kMiB},
        {"the last file into a still empty folder stays", kLimit, kLimit, true, true, false,
         kLimit},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchStep step = NextBatchStep(c.bytesSoFar, c.size, c.last, c.stillEmpty);
        EXPECT_EQ(step.bNewFolder, c.newFolder);
        EXPECT_EQ(step.nBatchBytes, c.bytesAfter);
    }
}

// Batch folders are named data<N> under the target, and only such names are taken for them.
TEST(BatchRule, BatchFolderNamesAreDataAndADecimalNumber) {
    EXPECT_EQ(BatchFolderName(1), _T("data1"));
    EXPECT_EQ(BatchFolderName(10), _T("data10"));
    EXPECT_EQ(BatchFolderPath(_T("target"), 3),
              CString(_T("target")) + kPathSeparator + _T("data3"));
    const std::pair<const TCHAR*, bool> names[] = {
        {_T("data1"), true},   {_T("data10"), true},  {_T("data007"), true},
        {_T("data"), false},   {_T("data1a"), false}, {_T("Data1"), false},
        {_T("data-1"), false}, {_T("xdata1"), false}, {_T("data 1"), false},
    };
    for (const auto& [name, isBatch] : names) {
        EXPECT_EQ(IsBatchFolderName(name), isBatch) << U8(name);
    }
}

// A batch folder's name gives its number back, leading zeros and all; any other name gives none,
// and so does a number past what 64 bits hold.
TEST(BatchRule, BatchFolderNumberReadsTheNumberOfABatchFolderName) {
    const std::pair<const TCHAR*, std::optional<uint64_t>> names[] = {
        {_T("data1"), 1},
        {_T("data10"), 10},
        {_T("data007"), 7},
        {_T("data0"), 0},
        {_T("data18446744073709551615"), UINT64_MAX},
        {_T("data18446744073709551616"), std::nullopt},
        {_T("data"), std::nullopt},
        {_T("data1a"), std::nullopt},
        {_T("Data1"), std::nullopt},
        {_T("data-1"), std::nullopt},
        {_T("xdata1"), std::nullopt},
    };
    for (const auto& [name, number] : names) {
        EXPECT_EQ(BatchFolderNumber(name), number) << U8(name);
        if (number) {
            EXPECT_TRUE(IsBatchFolderName(name)) << U8(name);
        }
    }
    for (const int n : {1, 9, 10, 12345}) {
        EXPECT_EQ(BatchFolderNumber(BatchFolderName(n)), std::optional<uint64_t>(n));
    }
}

// The seven files of the worked example, collected in this order from one folder.
TEST_F(BatchRuleTest, WorkedExampleFillsFourBatches) {
    const std::vector<std::pair<CString, uint64_t>> files = {
        {_T("a.bin"), 3145728}, {_T("b.bin"), 2097152}, {_T("c.bin"), 1}, {_T("d.bin"), 6291456},
        {_T("e.bin"), 1048576}, {_T("f.bin"), 4194304}, {_T("g.bin"), 1}};
    for (const auto& [name, size] : files) WriteSparseFile(Join(m_src, name), size);

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))), (std::vector<CString>{_T("a.bin"), _T("b.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))), (std::vector<CString>{_T("c.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data3"))), (std::vector<CString>{_T("d.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data4"))),
              (std::vector<CString>{_T("e.bin"), _T("f.bin"), _T("g.bin")}));
    EXPECT_FALSE(Exists(Join(m_out, _T("data5"))));
    EXPECT_EQ(g_nBatch, 4);
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{
                                 "Spliting：14%", "Spliting：28%", "Spliting：42%", "Spliting：57%",
                                 "Spliting：71%", "Spliting：85%", "Spliting：100%"}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.bin"), _T("b.bin")}},
                                {_T("data2"), {_T("c.bin")}},
                                {_T("data3"), {_T("d.bin")}},
                                {_T("data4"), {_T("e.bin"), _T("f.bin"), _T("g.bin")}}}));
    EXPECT_TRUE(Boxes().empty());
}

// "f01.bin", "f02.bin", ...: names that collect in the order they are numbered.
CString NumberedName(size_t index, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "f%0*zu.bin", digits, index + 1);
    return FromUtf8(text);
}

CString BatchName(int batch) { return _T("data") + ToDecimal(batch); }

struct BatchCase {
    const char* name;
    std::vector<uint64_t> sizes;  // one sparse file per size, collected in this order
    std::vector<int> batches;     // the batch folder number each file must land in
    int lastBatch;                // g_nBatch after the run
};

// Each case runs into a fresh target and is checked on every output: where each file lands and
// with what size, which folders exist, the batch counter, the manifest and the reports.
TEST_F(BatchRuleTest, FilesLandInTheirBatchFolders) {
    std::vector<uint64_t> tenFull(10, kLimit);
    tenFull.push_back(1);
    std::vector<int> tenFullBatches = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};

    const std::vector<BatchCase> cases = {
        {"exactly the limit fills data1, one more byte opens data2",
         {kLimit / 2, kLimit / 2, 1, 1},
         {1, 1, 2, 2},
         2},
        {"a first file over the limit stays in data1, the next (even empty) opens data2",
         {6 * kMiB, 0, 1},
         {1, 2, 2},
         2},
        {"a large file in the middle sits alone; the one after it opens the next folder",
         {1, 6 * kMiB, 1, 1},
         {1, 2, 3, 3},
         3},
        {"the last file stays in the current folder although it does not fit",
         {kLimit, 1},
         {1, 1},
         1},
        {"two files of three MiB: the second is last and stays", {3 * kMiB, 3 * kMiB}, {1, 1}, 1},
        {"a single huge file goes into data1 and nothing else is created", {12 * kMiB}, {1}, 1},
        {"ten full batches reach data10, the last file joins it", tenFull, tenFullBatches, 10},
    };

    for (size_t c = 0; c < cases.size(); ++c) {
        const BatchCase& bc = cases[c];
        SCOPED_TRACE(bc.name);
        ASSERT_EQ(bc.sizes.size(), bc.batches.size());
        const CString src = m_temp / (_T("src") + ToDecimal(static_cast<long long>(c)));
        const CString out = m_temp / (_T("out") + ToDecimal(static_cast<long long>(c)));
        MakeDirs(src);
        MakeDirs(out);
        for (size_t i = 0; i < bc.sizes.size(); ++i) {
            WriteSparseFile(Join(src, NumberedName(i, 2)), bc.sizes[i]);
        }

        RunDirect(src, out);

        std::map<int, std::vector<CString>> expected;
        for (size_t i = 0; i < bc.sizes.size(); ++i) {
            expected[bc.batches[i]].push_back(NumberedName(i, 2));
        }
        std::vector<ManifestRecord> records;
        std::vector<CString> outNames = {_T("file.txt")};
        for (int batch = 1; batch <= bc.lastBatch; ++batch) {
            const CString folder = Join(out, BatchName(batch));
            EXPECT_EQ(Names(folder), expected[batch]) << U8(BatchName(batch));
            records.push_back({BatchName(batch), expected[batch]});
            outNames.push_back(BatchName(batch));
        }
        for (size_t i = 0; i < bc.sizes.size(); ++i) {
            const CString copy = Join(Join(out, BatchName(bc.batches[i])), NumberedName(i, 2));
            if (Exists(copy)) {
                EXPECT_EQ(std::filesystem::file_size(FsPath(copy)), bc.sizes[i]) << U8(copy);
            }
        }
        std::sort(outNames.begin(), outNames.end());
        EXPECT_EQ(Names(out), outNames);
        EXPECT_EQ(g_nBatch, bc.lastBatch);
        // Records come in batch order (data9 before data10), not in name order.
        EXPECT_EQ(ReadFile(Join(out, _T("file.txt"))), ExpectedManifest(records));
        EXPECT_EQ(m_log.EntriesStartingWith("range "),
                  std::vector<std::string>{"range 0 " + std::to_string(bc.sizes.size())});
        EXPECT_EQ(StatusTexts().size(), bc.sizes.size());
        EXPECT_TRUE(Boxes().empty());
        EXPECT_FALSE(HasTemporaryFiles(out));
    }
}

// A batch folder left by an earlier run holds files, but this run has copied nothing into it yet,
// so it is still empty for the rule: an oversized first file goes into it, as into a new one.
TEST_F(BatchRuleTest, FolderFromAnEarlierRunIsStillEmptyForThisRun) {
    WriteFile(Join(Join(m_out, _T("data1")), _T("old.bin")), "old");
    WriteSparseFile(Join(m_src, _T("f01.bin")), 6 * kMiB);
    WriteFile(Join(m_src, _T("f02.bin")), "2");
    WriteFile(Join(m_src, _T("f03.bin")), "3");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))),
              (std::vector<CString>{_T("f01.bin"), _T("old.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))),
              (std::vector<CString>{_T("f02.bin"), _T("f03.bin")}));
    EXPECT_EQ(g_nBatch, 2);
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("f01.bin"), _T("old.bin")}},
                                {_T("data2"), {_T("f02.bin"), _T("f03.bin")}}}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(BatchRuleTest, EmptySourceListsAnEmptyData1) {
    RunDirect(m_src, m_out);

    EXPECT_EQ(m_log.Entries(), std::vector<std::string>{"range 0 0"});
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("data1"), _T("file.txt")}));
    EXPECT_TRUE(Names(Join(m_out, _T("data1"))).empty());
    EXPECT_EQ(g_nBatch, 1);
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))), ExpectedManifest({{_T("data1"), {}}}));
}

// The bar is stepped before a file is handled and the status line rewritten after it, so every
// step comes before its file's status; the start button is the worker's, not the splitter's.
TEST_F(BatchRuleTest, ReportsRangeThenStepBeforeStatusForEachFile) {
    for (size_t i = 0; i < 3; ++i) WriteFile(Join(m_src, NumberedName(i, 2)), "x");

    RunDirect(m_src, m_out);

    EXPECT_EQ(m_log.Entries(),
              (std::vector<std::string>{"range 0 3", "step", "status Spliting：33%", "step",
                                        "status Spliting：66%", "step", "status Spliting：100%"}));
    EXPECT_EQ(m_progress.Position(), 3);
    EXPECT_EQ(m_log.Count("enable "), 0u);
}

struct PercentCase {
    size_t fileCount;
    std::vector<std::pair<size_t, std::string>> shownAfter;  // file number (from 1) -> status
};

// The percentage is (i + 1) / n * 100.0 in double arithmetic, truncated: some whole quotients
// fall just below and show one less.
TEST_F(BatchRuleTest, PercentIsTruncatedDoubleArithmetic) {
    const std::vector<PercentCase> cases = {
        {100, {{29, "Spliting：28%"}, {57, "Spliting：56%"}, {100, "Spliting：100%"}}},
        {50, {{29, "Spliting：57%"}, {50, "Spliting：100%"}}},
        {3, {{1, "Spliting：33%"}, {2, "Spliting：66%"}, {3, "Spliting：100%"}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const PercentCase& pc = cases[c];
        SCOPED_TRACE(std::to_string(pc.fileCount) + " files");
        const CString src = m_temp / (_T("src") + ToDecimal(static_cast<long long>(c)));
        const CString out = m_temp / (_T("out") + ToDecimal(static_cast<long long>(c)));
        MakeDirs(src);
        MakeDirs(out);
        for (size_t i = 0; i < pc.fileCount; ++i) WriteFile(Join(src, NumberedName(i, 3)), "");

        RunDirect(src, out);

        const std::vector<std::string> texts = StatusTexts();
        ASSERT_EQ(texts.size(), pc.fileCount);
        for (const auto& [fileNumber, text] : pc.shownAfter) {
            EXPECT_EQ(texts[fileNumber - 1], text) << "after file " << fileNumber;
        }
    }
}

// A target that is a regular file: no batch folder can be created, so every copy fails with its
// own box, each listing and the manifest report the missing folder, and the run still ends.
TEST_F(WholeRunInputTest, TargetThatIsAFileFailsEveryStepAndEnds) {
    const CString target = m_temp / _T("target.txt");
    WriteFile(target, "not a folder");
    const CString f1 = Join(m_src, _T("f01.bin"));
    const CString f2 = Join(m_src, _T("f02.bin"));
    const CString f3 = Join(m_src, _T("f03.bin"));
    WriteSparseFile(f1, 6 * kMiB);
    WriteFile(f2, "2");
    WriteFile(f3, "3");

    RunDirect(m_src, target);

    // A batch folder that does not exist is not "still empty": the oversized f01 already opens
    // data2 (data1's listing reports first), f02 fails the test after it and opens data3, and
    // f03 fits beside f02.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "错误 | 文件记录路径不存在",
                           "文件拆分失败 | " + U8(f1),
                           "错误 | 文件记录路径不存在",
                           "文件拆分失败 | " + U8(f2),
                           "文件拆分失败 | " + U8(f3),
                           "错误 | 文件记录路径不存在",
                           "错误 | 文件记录路径不存在",
                       }));
    EXPECT_EQ(g_nBatch, 3);
    EXPECT_TRUE(g_vecNotes.empty());
    EXPECT_EQ(StatusTexts(),
              (std::vector<std::string>{"Spliting：33%", "Spliting：66%", "Spliting：100%"}));
    EXPECT_EQ(ReadFile(target), "not a folder");
    EXPECT_EQ(Names(m_temp.Path()), (std::vector<CString>{_T("out"), _T("src"), _T("target.txt")}));
}

// Names are copied under their exact bytes and listed in the manifest in UTF-16.
TEST_F(WholeRunInputTest, NonAsciiNamesAreCopiedUnderTheSameBytes) {
    // Listed in name order by UTF-16 units: U+6570 < U+D842 (the high surrogate of U+20BB7).
    const std::string manifest = CopyNamedFiles({_T("数据.txt"), _T("𠮷.txt")});

    // 数 据 as UTF-16LE, and U+20BB7 as its surrogate pair.
    EXPECT_NE(manifest.find(std::string("\x70\x65\x6E\x63", 4)), std::string::npos);
    EXPECT_NE(manifest.find(std::string("\x42\xD8\xB7\xDF", 4)), std::string::npos);
}

}  // namespace
}  // namespace testing_support
