// The plan of a split (kestrova-split --dry-run) is the split: over seeded trees and limits, every
// file the plan puts into data<N> under a name is there under that name after a real split, with
// its source's bytes, and the split makes no other file; planning itself writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "split/batch_plan.h"
#include "split/clash_names.h"
#include "tests/support/recorders.h"
#include "tests/support/tree_builder.h"

namespace testing_support {
namespace {

constexpr uint64_t kMiB = 1u << 20;

// Keeps what PlanFiles told: the folders it opened and every file's place.
class PlanRecorder : public CPlanReceiver {
  public:
    void OnBatch(int nBatch, bool bUsable) override { batches.push_back({nBatch, bUsable}); }
    void OnFile(const PlannedCopy& copy) override {
        EXPECT_FALSE(batches.empty());
        if (!batches.empty()) {
            EXPECT_EQ(copy.nBatch, batches.back().first) << "a file outside the folder last opened";
        }
        copies.push_back(copy);
    }
    std::vector<std::pair<int, bool>> batches;
    std::vector<PlannedCopy> copies;
    int lastBatch = 0;  // what PlanFiles gave
};

struct PlanCase {
    const char* what;
    std::function<void(const CString& src)> buildSource;
    std::function<void(const CString& out)> prepareTarget;
    uint64_t limit;
    bool intoSource = false;  // the target is the source itself, so its batch folders hold sources
};

class BatchPlanTest : public JobTest {
  protected:
    // Collects `src` and plans it into `out` with `limit`, as kestrova-split --dry-run does.
    void PlanInto(const CString& src, const CString& out, uint64_t limit, PlanRecorder& plan) {
        PrepareRun(src, out);
        g_folders.nBatchLimit = limit;
        CollectFiles(src, out);
        const std::optional<int> last = PlanFiles(g_vecFiles, g_targetSources, out, limit, plan);
        ASSERT_TRUE(last.has_value());
        plan.lastBatch = *last;
        // The plan tells its last folder and leaves the split's own state alone.
        EXPECT_EQ(g_nBatch, 1);
        for (const PlannedCopy& copy : plan.copies) {
            // Each copy refers to its source in the list it was planned from, not to a copy of it,
            // and says it was renamed exactly when its name is not the source's bare name.
            ASSERT_TRUE(copy.pSource >= g_vecFiles.data() &&
                        copy.pSource < g_vecFiles.data() + g_vecFiles.size());
            EXPECT_EQ(copy.bRenamed, copy.strName != BareName(*copy.pSource)) << U8(copy.strName);
        }
    }
    // Collects `src` and splits it into `out` with `limit` on m_nCopyThreads threads.
    void SplitInto(const CString& src, const CString& out, uint64_t limit) {
        PrepareRun(src, out);
        g_folders.nBatchLimit = limit;
        CollectFiles(src, out);
        SplitFiles(src, out);
    }
};

TEST_F(BatchPlanTest, ThePlanIsWhatTheSplitDoes) {
    const std::vector<PlanCase> cases = {
        {"mixed sizes and names that clash",
         [](const CString& src) { BuildTree(src, TreeShape{}); }, nullptr, BATCH_LIMIT},
        {"sizes around the limit, last file over it",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 7;
             shape.files = 25;
             shape.smallMax = 2 * kMiB + kMiB / 2;
             shape.largeMax = 5 * kMiB + 1024;
             shape.largeEvery = 3;
             BuildTree(src, shape);
             WriteSizedFile(Join(src, _T("zz/half1.bin")), 5 * kMiB / 2, 1);
             WriteSizedFile(Join(src, _T("zz/half2.bin")), 5 * kMiB / 2, 2);
             WriteSizedFile(Join(src, _T("zz/zlast.bin")), 6 * kMiB, 3);
         },
         nullptr, BATCH_LIMIT},
        {"a small limit: many folders, many files over it, many names alike",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 11;
             shape.files = 120;
             shape.folders = 12;
             shape.smallMax = 1500;
             shape.largeMax = 5000;
             shape.largeEvery = 4;
             shape.sameNameEvery = 2;
             BuildTree(src, shape);
         },
         nullptr, 2000},
        {"batch folders of an earlier run with files of the same names",
         [](const CString& src) {
             BuildTree(src, TreeShape{5, 40});
         },
         [](const CString& out) {
             WriteFile(Join(out, _T("data1/keep.txt")), "earlier");
             WriteSizedFile(Join(out, _T("data2/big-earlier.bin")), 3 * kMiB, 5);
             MakeDirs(Join(out, _T("data3")));
             WriteFile(Join(out, _T("file.txt")), "earlier manifest");
         },
         BATCH_LIMIT},
        {"sources inside the target's batch folders keep their names",
         [](const CString& src) {
             WriteFile(Join(src, _T("data1/a.txt")), "source in data1");
             WriteFile(Join(src, _T("data1/b.txt")), "another source in data1");
             WriteFile(Join(src, _T("x/a.txt")), "a second a.txt");
             WriteFile(Join(src, _T("y/b.txt")), "a second b.txt");
         },
         nullptr, 1000, true},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CString folder = m_temp / ToDecimal(&c - cases.data());
        const CString src = Join(folder, _T("src"));
        const CString out = c.intoSource ? src : Join(folder, _T("out"));
        MakeDirs(src);
        MakeDirs(out);
        c.buildSource(src);
        if (c.prepareTarget) c.prepareTarget(out);
        const std::map<CString, std::string> before = ContentsUnder(out);
        const std::vector<CString> foldersBefore = Names(out);

        PlanRecorder plan;
        ASSERT_NO_FATAL_FAILURE(PlanInto(src, out, c.limit, plan));
        const int plannedBatches = plan.lastBatch;
        EXPECT_EQ(plan.batches.size(), static_cast<size_t>(plannedBatches));
        ASSERT_EQ(plan.copies.size(), g_vecFiles.size());
        // Planning wrote nothing: no folder, no file, no changed byte.
        EXPECT_EQ(Names(out), foldersBefore);
        EXPECT_TRUE(ContentsUnder(out) == before) << "the plan changed the target";
        std::map<CString, std::string> expected = before;
        std::set<CString> planned;
        for (const PlannedCopy& copy : plan.copies) {
            const CString name = BatchFolderName(copy.nBatch) + _T("/") + copy.strName;
            EXPECT_TRUE(planned.insert(name).second) << U8(name) << " planned twice";
            expected[name] = ReadFile(*copy.pSource);
            EXPECT_LE(copy.nBatch, plannedBatches);
        }

        m_nCopyThreads = 2;
        SplitInto(src, out, c.limit);
        EXPECT_EQ(g_nBatch, plannedBatches);
        EXPECT_EQ(g_counters.nFilesCopied, g_vecFiles.size());
        std::map<CString, std::string> after;
        for (const CString& file : FilesUnder(out)) {
            if (file != _T("file.txt")) after[file] = ReadFile(Join(out, file));
        }
        expected.erase(_T("file.txt"));
        EXPECT_EQ(after.size(), expected.size());
        for (const auto& [name, content] : expected) {
            const auto found = after.find(name);
            if (found == after.end()) {
                ADD_FAILURE() << "planned " << U8(name) << " is not in the target";
            } else {
                EXPECT_TRUE(found->second == content) << U8(name) << " holds other bytes";
            }
        }
    }
}

// A copy that fails keeps its place and its name: the split lays the files out exactly as the
// plan does, which assumes every copy succeeds, on one thread and on several.
TEST_F(BatchPlanTest, FailedCopiesKeepTheirPlaceAndTheirName) {
    const struct {
        const char* what;
        std::vector<std::pair<CString, uint64_t>> files;  // path under the source, size
        uint64_t limit;
        std::vector<CString> blocked;  // target paths a folder stands in the way of
    } cases[] = {
        {"a folder whose only copy failed takes no further file",
         {{_T("1A.bin"), 60000},
          {_T("2B.bin"), 300000},
          {_T("3C.bin"), 200000},
          {_T("4D.bin"), 10000},
          {_T("5E.bin"), 10000}},
         100000,
         {_T("data2/2B.bin")}},
        {"a failed copy keeps its name from a later file of the same name",
         {{_T("k1/x.txt"), 10}, {_T("k2/x.txt"), 20}, {_T("k3/x.txt"), 30}},
         BATCH_LIMIT,
         {_T("data1/x.txt")}},
        {"one large file a folder, the first two failing",
         {{_T("a.bin"), 9000}, {_T("b.bin"), 9000}, {_T("c.bin"), 9000}, {_T("d.bin"), 9000}},
         4096,
         {_T("data1/a.bin"), _T("data2/b.bin")}},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            const CString folder = m_temp / (ToDecimal(&c - cases) + _T("-") + ToDecimal(threads));
            const CString src = Join(folder, _T("src"));
            const CString out = Join(folder, _T("out"));
            unsigned seed = 1;
            for (const auto& [path, size] : c.files) WriteSizedFile(Join(src, path), size, seed++);
            MakeDirs(out);
            for (const CString& path : c.blocked) MakeDirs(Join(out, path));

            PlanRecorder plan;
            ASSERT_NO_FATAL_FAILURE(PlanInto(src, out, c.limit, plan));
            const int plannedBatches = plan.lastBatch;

            m_nCopyThreads = threads;
            SplitInto(src, out, c.limit);
            EXPECT_EQ(g_nBatch, plannedBatches);
            EXPECT_EQ(g_counters.nFailures, c.blocked.size());
            EXPECT_EQ(Boxes().size(), c.blocked.size());
            std::map<CString, std::string> expected;
            for (const PlannedCopy& copy : plan.copies) {
                const CString name = BatchFolderName(copy.nBatch) + _T("/") + copy.strName;
                const bool blocked =
                    std::find(c.blocked.begin(), c.blocked.end(), name) != c.blocked.end();
                if (!blocked) expected[name] = ReadFile(*copy.pSource);
            }
            std::map<CString, std::string> after;
            for (const CString& file : FilesUnder(out)) {
                if (file != _T("file.txt")) after[file] = ReadFile(Join(out, file));
            }
            EXPECT_TRUE(after == expected) << "the split is not the plan";
        }
    }
}

TEST_F(BatchPlanTest, TheLimitDecidesWhereFoldersBreak) {
    // 5 files of 400 bytes. The last file never opens a folder, and the first one over the limit
    // stays in the folder it finds empty.
    for (int i = 0; i < 5; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i) + _T(".bin")), 400, i);
    }
    const struct {
        uint64_t limit;
        std::vector<int> batches;
    } cases[] = {
        {1000, {1, 1, 2, 2, 2}},
        {1200, {1, 1, 1, 2, 2}},
        {399, {1, 2, 3, 4, 4}},
        {BATCH_LIMIT, {1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        PlanRecorder plan;
        ASSERT_NO_FATAL_FAILURE(PlanInto(m_src, m_out, c.limit, plan));
        std::vector<int> batches;
        for (const PlannedCopy& copy : plan.copies) batches.push_back(copy.nBatch);
        EXPECT_EQ(batches, c.batches);
    }
}

}  // namespace
}  // namespace testing_support
