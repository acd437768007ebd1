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

#include "platform/file_system.h"
#include "split/batch_plan.h"
#include "split/clash_names.h"
#include "split/media_sizes.h"
#include "split/pack_plan.h"
#include "split/split_job.h"
#include "split/verify.h"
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
    void OnTooLarge(const CString& source, uint64_t) override { tooLarge.push_back(source); }
    std::vector<std::pair<int, bool>> batches;
    std::vector<PlannedCopy> copies;
    std::vector<CString> tooLarge;  // placed in no folder
    int lastBatch = 0;              // what PlanFiles gave
};

struct PlanCase {
    const char* what;
    std::function<void(const CString& src)> buildSource;
    std::function<void(const CString& out)> prepareTarget;
    uint64_t limit;
    bool intoSource = false;  // the target is the source itself, so its batch folders hold sources
    uint64_t maxFiles = 0;    // --max-files
    bool media = false;       // `limit` is a disc's: sizes count in sectors
    std::vector<std::pair<FilterAction, CString>> rules = {};  // --exclude and --include
    bool pack = false;                                         // --pack
    bool keep = false;                                         // --keep-folders
};

// The limits of a run with the byte limit `limit` and, unless 0, at most `maxFiles` per folder.
BatchLimits Limits(uint64_t limit, uint64_t maxFiles = 0, bool media = false, bool pack = false) {
    BatchLimits limits;
    limits.nBytes = limit;
    limits.nMaxFiles = maxFiles;
    limits.bMedia = media;
    limits.bPack = pack;
    return limits;
}

// Tells what the verify of a split finds, as "kind path".
class VerifyProblems : public CVerifyReceiver {
  public:
    void OnProblem(const VerifyProblem& problem) override {
        problems.push_back(U8(ProblemKindName(problem.kind)) + " " + U8(problem.strPath));
    }
    std::vector<std::string> problems;
};

// The filter of the rules in `rules`, in their order.
CPathFilter Filter(const std::vector<std::pair<FilterAction, CString>>& rules) {
    CPathFilter filter;
    for (const auto& [action, pattern] : rules) EXPECT_EQ(U8(filter.Add(action, pattern)), "");
    return filter;
}

class BatchPlanTest : public JobTest {
  protected:
    // Collects `src` and plans it into `out` with `limit`, as kestrova-split --dry-run does.
    void PlanInto(const CString& src, const CString& out, uint64_t limit, PlanRecorder& plan) {
        PlanInto(src, out, Limits(limit), CPathFilter(), plan);
    }
    // The same with the command line's limits and rules, set as kestrova-split sets them.
    void PlanInto(const CString& src, const CString& out, const BatchLimits& limits,
                  const CPathFilter& filter, PlanRecorder& plan) {
        PrepareRun(src, out);
        SetLimits(limits, filter);
        CollectFiles(Run());
        const std::optional<int> last =
            PlanFiles(g_vecFiles, Run().targetSources, out, limits, plan, Run().stopFlag);
        ASSERT_TRUE(last.has_value());
        plan.lastBatch = *last;
        // The plan tells its last folder and leaves the split's own state alone.
        EXPECT_EQ(g_nBatch, 1);
        for (const PlannedCopy& copy : plan.copies) {
            // Each copy refers to its source in the list it was planned from, not to a copy of it,
            // and says it was renamed exactly when its name is not the source's bare name (with
            // kept folders, its path from the source).
            ASSERT_TRUE(copy.pSource >= g_vecFiles.data() &&
                        copy.pSource < g_vecFiles.data() + g_vecFiles.size());
            const CString own = limits.nKeepFrom == 0 ? BareName(*copy.pSource)
                                                      : copy.pSource->substr(src.size() + 1);
            EXPECT_EQ(copy.bRenamed, copy.strName != own) << U8(copy.strName);
        }
    }
    // Collects `src` and splits it into `out` with `limit` on m_nCopyThreads threads.
    void SplitInto(const CString& src, const CString& out, uint64_t limit) {
        SplitInto(src, out, Limits(limit), CPathFilter());
    }
    void SplitInto(const CString& src, const CString& out, const BatchLimits& limits,
                   const CPathFilter& filter) {
        PrepareRun(src, out);
        SetLimits(limits, filter);
        CollectFiles(Run());
        SplitFiles(Run());
    }
    void SetLimits(const BatchLimits& limits, const CPathFilter& filter) {
        Run().settings.limits.nBytes = limits.nBytes;
        Run().settings.limits.nMaxFiles = limits.nMaxFiles;
        Run().settings.limits.bMedia = limits.bMedia;
        Run().settings.limits.bPack = limits.bPack;
        Run().settings.bKeepFolders = limits.nKeepFrom != 0;
        Run().settings.pathFilter = filter;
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
        {"at most 3 files a folder, with a byte limit that closes some folders first",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 13;
             shape.files = 40;
             shape.smallMax = 1500;
             shape.largeMax = 5000;
             shape.sameNameEvery = 3;
             BuildTree(src, shape);
         },
         nullptr, 4000, false, 3},
        {"one file a folder",
         [](const CString& src) {
             BuildTree(src, TreeShape{17, 12});
         },
         nullptr, BATCH_LIMIT, false, 1},
        {"a small disc: sectors counted, files larger than the disc placed nowhere",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 19;
             shape.files = 30;
             shape.smallMax = 3000;
             shape.largeMax = 30000;
             shape.largeEvery = 5;
             BuildTree(src, shape);
         },
         nullptr, 8 * 2048 + 100, false, 0, true},
        {"rules leave out folders and files, and take one back",
         [](const CString& src) {
             BuildTree(src, TreeShape{23, 30});
             WriteFile(Join(src, _T("cache/x.tmp")), "cached");
             WriteFile(Join(src, _T("deep/cache/y.txt")), "cached too");
             WriteFile(Join(src, _T("keep.tmp")), "kept");
             WriteFile(Join(src, _T("deep/drop.tmp")), "dropped");
         },
         nullptr,
         3000,
         false,
         2,
         false,
         {{FilterAction::kExclude, _T("cache/")},
          {FilterAction::kInclude, _T("/keep.tmp")},
          {FilterAction::kExclude, _T("*.tmp")}}},
        {"packed: a small limit, files over it, many names alike",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 29;
             shape.files = 120;
             shape.folders = 12;
             shape.smallMax = 1500;
             shape.largeMax = 5000;
             shape.largeEvery = 4;
             shape.sameNameEvery = 2;
             BuildTree(src, shape);
         },
         nullptr,
         2000,
         false,
         0,
         false,
         {},
         true},
        {"packed: same names meet in a folder in list order, earlier run's folders there",
         [](const CString& src) {
             // Largest first puts the 900-byte files first; the list order inside data1 must
             // still give a/x.txt its own name and b/x.txt the clash name.
             WriteSizedFile(Join(src, _T("a/x.txt")), 100, 1);
             WriteSizedFile(Join(src, _T("b/x.txt")), 900, 2);
             WriteSizedFile(Join(src, _T("c/x.txt")), 600, 3);
             WriteSizedFile(Join(src, _T("d/y.txt")), 400, 4);
             WriteSizedFile(Join(src, _T("e/x.txt")), 500, 5);
             WriteSizedFile(Join(src, _T("f/y.txt")), 500, 6);
         },
         [](const CString& out) { WriteFile(Join(out, _T("data1/x.txt")), "earlier"); },
         1000,
         false,
         0,
         false,
         {},
         true},
        {"packed with at most 3 files a folder",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 31;
             shape.files = 40;
             shape.smallMax = 1500;
             shape.largeMax = 5000;
             shape.sameNameEvery = 3;
             BuildTree(src, shape);
         },
         nullptr,
         4000,
         false,
         3,
         false,
         {},
         true},
        {"packed onto a small disc: files larger than the disc left out first",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 37;
             shape.files = 30;
             shape.smallMax = 3000;
             shape.largeMax = 30000;
             shape.largeEvery = 5;
             BuildTree(src, shape);
         },
         nullptr,
         8 * 2048 + 100,
         false,
         0,
         true,
         {},
         true},
        {"kept folders: a small limit, many names alike in many folders",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 41;
             shape.files = 80;
             shape.folders = 10;
             shape.smallMax = 1500;
             shape.largeMax = 5000;
             shape.sameNameEvery = 2;
             BuildTree(src, shape);
         },
         nullptr,
         3000,
         false,
         0,
         false,
         {},
         false,
         true},
        {"kept folders, packed, into an earlier run's folders of the same names",
         [](const CString& src) {
             WriteSizedFile(Join(src, _T("a/x.txt")), 100, 1);
             WriteSizedFile(Join(src, _T("a/b/x.txt")), 900, 2);
             WriteSizedFile(Join(src, _T("c/x.txt")), 600, 3);
             WriteSizedFile(Join(src, _T("x.txt")), 400, 4);
         },
         [](const CString& out) {
             WriteFile(Join(out, _T("data1/a/x.txt")), "earlier");
             WriteFile(Join(out, _T("data1/a/b")), "a file where a folder goes");
         },
         1000,
         false,
         0,
         false,
         {},
         true,
         true},
        {"kept folders into the source: sources in the batch folders' folders keep their names",
         [](const CString& src) {
             WriteFile(Join(src, _T("data1/a/x.txt")), "source in data1/a");
             WriteFile(Join(src, _T("a/x.txt")), "a second a/x.txt");
             WriteFile(Join(src, _T("a/y.txt")), "y");
         },
         nullptr,
         1000,
         true,
         0,
         false,
         {},
         false,
         true},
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

        BatchLimits limits = Limits(c.limit, c.maxFiles, c.media, c.pack);
        if (c.keep) limits.nKeepFrom = src.size() + 1;
        PlanRecorder plan;
        ASSERT_NO_FATAL_FAILURE(PlanInto(src, out, limits, Filter(c.rules), plan));
        const int plannedBatches = plan.lastBatch;
        EXPECT_EQ(plan.batches.size(), static_cast<size_t>(plannedBatches));
        ASSERT_EQ(plan.copies.size() + plan.tooLarge.size(), g_vecFiles.size());
        if (c.media) {
            EXPECT_FALSE(plan.tooLarge.empty()) << "the case means to have files past the disc";
        } else {
            EXPECT_TRUE(plan.tooLarge.empty());
        }
        // No folder takes more files than the cap, and on a disc no more than the disc holds.
        std::map<int, uint64_t> filesIn;
        std::map<int, uint64_t> bytesIn;
        for (const PlannedCopy& copy : plan.copies) {
            ++filesIn[copy.nBatch];
            bytesIn[copy.nBatch] += copy.nSize;
            if (c.media) {
                uint64_t nFileSize = 0;
                EXPECT_TRUE(fsvc::GetFileSize(*copy.pSource, nFileSize));
                EXPECT_EQ(copy.nSize, MediaCountedSize(nFileSize));
            }
        }
        for (const auto& [nBatch, nFiles] : filesIn) {
            if (c.maxFiles != 0) {
                EXPECT_LE(nFiles, c.maxFiles) << "data" << nBatch;
            }
            if (c.media || (c.pack && nFiles > 1)) {
                EXPECT_LE(bytesIn[nBatch], c.limit) << "data" << nBatch;
            }
        }
        if (c.pack) {
            // Folder by folder in number order, each folder's files in list order: the order the
            // clash names are given in.
            for (size_t i = 1; i < plan.copies.size(); ++i) {
                const PlannedCopy& before = plan.copies[i - 1];
                const PlannedCopy& next = plan.copies[i];
                EXPECT_TRUE(before.nBatch < next.nBatch ||
                            (before.nBatch == next.nBatch && before.pSource < next.pSource))
                    << U8(*next.pSource);
            }
            // As many folders as the packing of the placed sizes takes, each file in its folder,
            // and never more than list order over the same sizes takes.
            std::vector<CString> placed;
            std::vector<uint64_t> sizes;
            for (const CString& file : g_vecFiles) {
                const auto found =
                    std::find_if(plan.copies.begin(), plan.copies.end(),
                                 [&](const PlannedCopy& copy) { return copy.pSource == &file; });
                if (found != plan.copies.end()) sizes.push_back(found->nSize);
            }
            const FolderPlan packed = PackFewestFolders(sizes, c.limit, c.maxFiles);
            EXPECT_EQ(plan.batches.size(), static_cast<size_t>(packed.nFolders));
            for (size_t i = 0, k = 0; i < g_vecFiles.size(); ++i) {
                const auto found = std::find_if(
                    plan.copies.begin(), plan.copies.end(),
                    [&](const PlannedCopy& copy) { return copy.pSource == &g_vecFiles[i]; });
                if (found == plan.copies.end()) continue;
                EXPECT_EQ(found->nBatch, packed.folderOf[k++]) << U8(g_vecFiles[i]);
            }
            EXPECT_LE(plan.batches.size(),
                      static_cast<size_t>(
                          ListOrderFolders(sizes, c.limit, c.maxFiles, !c.media).nFolders));
        }
        // What the rules leave out is never collected.
        for (const CString& file : g_vecFiles) {
            if (c.rules.empty()) break;
            EXPECT_EQ(file.find(_T("cache")), CString::npos) << U8(file);
            EXPECT_TRUE(file.size() < 4 || file.compare(file.size() - 4, 4, _T(".tmp")) != 0 ||
                        BareName(file) == _T("keep.tmp"))
                << U8(file);
        }
        if (!c.rules.empty()) {
            EXPECT_EQ(Run().counters.nFilesLeftOut, 1u);    // deep/drop.tmp
            EXPECT_EQ(Run().counters.nFoldersLeftOut, 2u);  // cache, deep/cache
        }
        // Planning wrote nothing: no folder, no file, no changed byte.
        EXPECT_EQ(Names(out), foldersBefore);
        EXPECT_TRUE(ContentsUnder(out) == before) << "the plan changed the target";
        std::map<CString, std::string> expected = before;
        std::set<CString> planned;
        size_t unwritable = 0;  // copies below a file that stood where their folder goes
        for (const PlannedCopy& copy : plan.copies) {
            CString name = BatchFolderName(copy.nBatch) + _T("/") + copy.strName;
            std::replace(name.begin(), name.end(), kPathSeparator, _T('/'));
            EXPECT_TRUE(planned.insert(name).second) << U8(name) << " planned twice";
            bool blocked = false;
            for (size_t cut = name.find(_T('/')); cut != CString::npos;
                 cut = name.find(_T('/'), cut + 1)) {
                blocked = blocked || before.count(name.substr(0, cut)) != 0;
            }
            if (blocked) {
                ++unwritable;
            } else {
                expected[name] = ReadFile(*copy.pSource);
            }
            EXPECT_LE(copy.nBatch, plannedBatches);
        }
        if (c.prepareTarget && c.keep) {
            EXPECT_EQ(unwritable, 1u) << "the case means to have a file in a kept folder's way";
        }

        m_nCopyThreads = 2;
        SplitInto(src, out, limits, Filter(c.rules));
        EXPECT_EQ(g_nBatch, plannedBatches);
        EXPECT_EQ(Run().counters.nFilesCopied, plan.copies.size() - unwritable);
        // A file where a kept folder goes fails the copies planned below it.
        EXPECT_EQ(Run().counters.nFailures, plan.tooLarge.size() + unwritable);
        EXPECT_EQ(Run().counters.nFilesDone, g_vecFiles.size());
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

        // --verify with the same options finds everything in place, and each file larger than
        // the disc not copied. A target that held files before the run is left out: its earlier
        // entries are not the split's; so is a target inside the source, which --verify refuses.
        if (!(c.pack || c.keep) || c.prepareTarget || c.intoSource) continue;
        PrepareRun(src, out);
        SetLimits(limits, Filter(c.rules));
        VerifyProblems problems;
        VerifySummary summary;
        ManifestRead manifest = ManifestRead::kInvalid;
        VerifyCounters counters;
        EXPECT_EQ(VerifySplit(Run(), problems, summary, manifest, counters),
                  VerifyResult::kChecked);
        std::vector<std::string> notCopied;
        for (const CString& file : plan.tooLarge) notCopied.push_back("not copied " + U8(file));
        EXPECT_EQ(problems.problems, notCopied);
        EXPECT_EQ(summary.nFolders, static_cast<uint64_t>(plannedBatches));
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
            EXPECT_EQ(Run().counters.nFailures, c.blocked.size());
            EXPECT_EQ(Boxes().size(), c.blocked.size());
            std::map<CString, std::string> expected;
            for (const PlannedCopy& copy : plan.copies) {
                CString name = BatchFolderName(copy.nBatch) + _T("/") + copy.strName;
                std::replace(name.begin(), name.end(), kPathSeparator, _T('/'));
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
    // 5 files of 400 bytes. The last file never opens a folder by bytes, and the first one over
    // the limit stays in the folder it finds empty. A file cap and a disc have no such exception:
    // on a disc a 400-byte file counts one sector and two for its entries, 6144 bytes.
    for (int i = 0; i < 5; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i) + _T(".bin")), 400, i);
    }
    const struct {
        uint64_t limit;
        uint64_t maxFiles;
        bool media;
        std::vector<int> batches;
    } cases[] = {
        {1000, 0, false, {1, 1, 2, 2, 2}},        {1200, 0, false, {1, 1, 1, 2, 2}},
        {399, 0, false, {1, 2, 3, 4, 4}},         {BATCH_LIMIT, 0, false, {1, 1, 1, 1, 1}},
        {BATCH_LIMIT, 2, false, {1, 1, 2, 2, 3}}, {BATCH_LIMIT, 1, false, {1, 2, 3, 4, 5}},
        {1000, 2, false, {1, 1, 2, 2, 3}},        {1000, 3, false, {1, 1, 2, 2, 2}},
        {BATCH_LIMIT, 5, false, {1, 1, 1, 1, 1}}, {3 * 6144, 0, true, {1, 1, 1, 2, 2}},
        {3 * 6144 - 1, 0, true, {1, 1, 2, 2, 3}}, {3 * 6144 - 1, 0, false, {1, 1, 1, 1, 1}},
        {6144, 0, true, {1, 2, 3, 4, 5}},         {3 * 6144, 2, true, {1, 1, 2, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " bytes, " + std::to_string(c.maxFiles) + " files" +
                     (c.media ? ", disc" : ""));
        PlanRecorder plan;
        ASSERT_NO_FATAL_FAILURE(
            PlanInto(m_src, m_out, Limits(c.limit, c.maxFiles, c.media), CPathFilter(), plan));
        std::vector<int> batches;
        for (const PlannedCopy& copy : plan.copies) batches.push_back(copy.nBatch);
        EXPECT_EQ(batches, c.batches);
    }
}

// On a disc a file counts in whole sectors with its entries, and one that alone would take more
// than the disc goes into no folder: the plan tells it, the split reports it as a failure, copies
// nothing of it, and places the files around it as the plan does.
TEST_F(BatchPlanTest, AFileLargerThanTheDiscIsPlacedNowhereAndReported) {
    WriteSizedFile(Join(m_src, _T("a.bin")), 400, 1);    // 1 sector + 2: 6144
    WriteSizedFile(Join(m_src, _T("b.bin")), 12000, 2);  // 6 sectors + 2: 16384
    WriteSizedFile(Join(m_src, _T("c.bin")), 2049, 3);   // 2 sectors + 2: 8192
    WriteSizedFile(Join(m_src, _T("d.bin")), 2048, 4);   // 1 sector + 2: 6144
    const BatchLimits disc = Limits(14336, 0, true);
    PlanRecorder plan;
    ASSERT_NO_FATAL_FAILURE(PlanInto(m_src, m_out, disc, CPathFilter(), plan));
    ASSERT_EQ(plan.tooLarge.size(), 1u);
    EXPECT_EQ(BareName(plan.tooLarge[0]), _T("b.bin"));
    std::vector<std::pair<CString, int>> placed;
    for (const PlannedCopy& copy : plan.copies) placed.push_back({copy.strName, copy.nBatch});
    // a and c fill the disc to the byte; d, the last file, opens data2 all the same.
    const std::vector<std::pair<CString, int>> expected = {
        {_T("a.bin"), 1}, {_T("c.bin"), 1}, {_T("d.bin"), 2}};
    EXPECT_EQ(placed, expected);

    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        const CString out = m_temp / (_T("out") + ToDecimal(threads));
        MakeDirs(out);
        m_nCopyThreads = threads;
        SplitInto(m_src, out, disc, CPathFilter());
        EXPECT_EQ(g_nBatch, 2);
        EXPECT_EQ(Run().counters.nFilesCopied, 3u);
        EXPECT_EQ(Run().counters.nFailures, 1u);
        EXPECT_EQ(Run().counters.nFilesDone, 4u);
        const std::vector<std::string> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("b.bin"), std::string::npos) << boxes[0];
        std::vector<CString> files = FilesUnder(out);
        std::sort(files.begin(), files.end());
        const std::vector<CString> made = {_T("data1/a.bin"), _T("data1/c.bin"), _T("data2/d.bin"),
                                           _T("file.txt")};
        EXPECT_EQ(files, made);
    }
}

}  // namespace
}  // namespace testing_support
