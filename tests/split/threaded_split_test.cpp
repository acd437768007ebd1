// Copies on several threads: over seeded trees, a run on 2 or 4 copy threads leaves exactly what a
// run on one thread leaves (batch folders, names, contents, file.txt byte for byte) and reports
// the same failures, while its bar and status line only ever go forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/recorders.h"
#include "tests/support/tree_builder.h"

namespace testing_support {
namespace {

constexpr uint64_t kMiB = 1u << 20;

// Everything a run left and told: the target's files with their contents, the boxes (in the order
// of their texts, since threads may meet their failures in any order), and the run's counts.
struct RunOutcome {
    std::map<CString, std::string> files;
    std::vector<std::string> boxes;
    uint64_t copied = 0;
    uint64_t failures = 0;
    int batches = 0;
};

// A case: the source tree, and what stands in the target before each run (the same every time).
struct ThreadedCase {
    const char* what;
    std::function<void(const CString& src)> buildSource;
    std::function<void(const CString& out)> prepareTarget;
};

// A folder in a copy's way in every batch folder a run can reach fails that file's copy wherever
// the plan puts it.
void BlockNameInBatchFolders(const CString& out, const CString& name) {
    for (int n = 1; n <= 40; ++n) MakeDirs(Join(Join(out, BatchFolderName(n)), name));
}

class ThreadedSplitTest : public JobTest {
  protected:
    // Runs the split of `folder`/src on `threads` copy threads into a fresh target `folder`/out-N
    // prepared by `c`.
    RunOutcome SplitCase(const ThreadedCase& c, const CString& folder, int threads) {
        const CString src = Join(folder, _T("src"));
        const CString out = Join(folder, _T("out-") + ToDecimal(threads));
        MakeDirs(out);
        if (c.prepareTarget) c.prepareTarget(out);
        m_nCopyThreads = threads;
        RunDirect(src, out);

        RunOutcome outcome;
        outcome.files = ContentsUnder(out);
        outcome.boxes = Boxes();
        std::sort(outcome.boxes.begin(), outcome.boxes.end());
        outcome.copied = Run().counters.nFilesCopied;
        outcome.failures = Run().counters.nFailures;
        outcome.batches = g_nBatch;
        ExpectProgressOnlyForward();
        return outcome;
    }

    // The bar stepped once per collected file and ends full; the percents never went back and end
    // at 100 (a run with no file shows none).
    void ExpectProgressOnlyForward() {
        const size_t files = g_vecFiles.size();
        EXPECT_EQ(m_log.Count("step"), files);
        EXPECT_EQ(m_progress.Position(), static_cast<int>(files));
        std::vector<int> percents;
        for (const std::string& text : StatusTexts()) {
            percents.push_back(std::stoi(text.substr(text.find("：") + std::string("：").size())));
        }
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.size(), files);
        if (!percents.empty()) {
            EXPECT_EQ(percents.back(), 100);
        }
    }
};

TEST_F(ThreadedSplitTest, SeveralCopyThreadsLeaveWhatOneLeaves) {
    const std::vector<ThreadedCase> cases = {
        {"mixed sizes and names that clash",
         [](const CString& src) { BuildTree(src, TreeShape{}); }, nullptr},
        {"sizes around the limit",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 2;
             shape.files = 30;
             shape.smallMax = 2 * kMiB + kMiB / 2;
             shape.largeMax = 5 * kMiB + 1024;
             shape.largeEvery = 3;
             BuildTree(src, shape);
             // Two halves of the limit that fill a folder exactly.
             WriteSizedFile(Join(src, _T("zz/half1.bin")), 5 * kMiB / 2, 1);
             WriteSizedFile(Join(src, _T("zz/half2.bin")), 5 * kMiB / 2, 2);
         },
         nullptr},
        {"many small files of few names in one folder",
         [](const CString& src) {
             TreeShape shape;
             shape.seed = 3;
             shape.files = 300;
             shape.folders = 20;
             shape.smallMax = 2048;
             shape.largeEvery = 1000;
             shape.sameNameEvery = 2;
             BuildTree(src, shape);
         },
         nullptr},
        {"empty files and files over the limit, last file over it too",
         [](const CString& src) {
             for (int i = 0; i < 6; ++i) {
                 WriteFile(Join(src, _T("e") + ToDecimal(i) + _T(".txt")), "");
                 WriteSizedFile(Join(src, _T("m") + ToDecimal(i) + _T(".bin")), 6 * kMiB, i);
             }
             WriteSizedFile(Join(src, _T("zz-last.bin")), 7 * kMiB, 9);
         },
         nullptr},
        {"batch folders of an earlier run, with files of the same names",
         [](const CString& src) {
             BuildTree(src, TreeShape{4, 40});
         },
         [](const CString& out) {
             WriteFile(Join(out, _T("data1/keep.txt")), "earlier");
             WriteSizedFile(Join(out, _T("data2/big-earlier.bin")), 3 * kMiB, 5);
             MakeDirs(Join(out, _T("data3")));
             WriteFile(Join(out, _T("file.txt")), "earlier manifest");
         }},
        {"failed copies, one the only file of its folder before one over the limit",
         [](const CString& src) {
             WriteFile(Join(src, _T("a0.bin")), "fails");
             WriteSizedFile(Join(src, _T("b.bin")), 6 * kMiB, 1);
             WriteSizedFile(Join(src, _T("c.bin")), 3 * kMiB, 2);
             WriteSizedFile(Join(src, _T("d-blocked.bin")), 3 * kMiB, 3);
             WriteSizedFile(Join(src, _T("e.bin")), 6 * kMiB, 4);
             WriteFile(Join(src, _T("f.txt")), "last");
         },
         [](const CString& out) {
             BlockNameInBatchFolders(out, _T("a0.bin"));
             BlockNameInBatchFolders(out, _T("d-blocked.bin"));
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ThreadedCase& c = cases[i];
        SCOPED_TRACE(c.what);
        const CString folder = m_temp / (_T("case") + ToDecimal(static_cast<int>(i)));
        const CString src = Join(folder, _T("src"));
        MakeDirs(src);
        c.buildSource(src);
        const RunOutcome one = SplitCase(c, folder, 1);
        ASSERT_FALSE(one.files.empty());
        for (const int threads : {2, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " copy threads");
            const RunOutcome several = SplitCase(c, folder, threads);
            EXPECT_EQ(several.files.size(), one.files.size());
            for (const auto& [file, content] : one.files) {
                const auto found = several.files.find(file);
                ASSERT_NE(found, several.files.end()) << U8(file) << " is missing";
                EXPECT_TRUE(found->second == content) << U8(file) << " differs";
            }
            EXPECT_EQ(several.boxes, one.boxes);
            EXPECT_EQ(several.copied, one.copied);
            EXPECT_EQ(several.failures, one.failures);
            EXPECT_EQ(several.batches, one.batches);
            EXPECT_EQ(Run().counters.nCopyThreads.load(), threads);
        }
    }
}

// No copy thread leaves a run while the plan still opens folders: with one small file a folder
// and many more folders than threads, every copy thread ends only after the plan has ended (one
// fast thread may rightly take most folders, so the folders each thread copied say nothing).
TEST_F(ThreadedSplitTest, NoCopyThreadEndsBeforeThePlan) {
    for (int i = 0; i < 400; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(1000 + i) + _T(".bin")), 64, i);
    }
    std::mutex mutex;
    std::vector<bool> ends;
    SetCopyThreadEndHookForTesting([&](bool bPlanEnded) {
        std::lock_guard<std::mutex> lock(mutex);
        ends.push_back(bPlanEnded);
    });
    for (const int threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " copy threads");
        ends.clear();
        const CString out = m_temp / (_T("out-") + ToDecimal(threads));
        MakeDirs(out);
        m_nCopyThreads = threads;
        PrepareRun(m_src, out);
        Run().settings.limits.nBytes = 1;  // every file over the limit: a folder each
        CollectFiles(Run());
        SplitFiles(Run());
        EXPECT_EQ(g_nBatch, 399);  // the last file goes into the folder before it
        EXPECT_EQ(Run().counters.nFilesCopied, 400u);
        EXPECT_EQ(ends, std::vector<bool>(static_cast<size_t>(threads), true));
    }
    SetCopyThreadEndHookForTesting(nullptr);
}

// A copy thread opens its sources ahead of its copies and asks for their first bytes as it opens
// them, within its window: each source opens once, at most kReadAheadFiles at a time, and none
// more once kReadAheadBytes are asked for. A link run and a resumed run (and any run where copies
// clone) read ahead nothing and open each source just before its copy.
TEST_F(ThreadedSplitTest, CopyThreadsReadAheadWithinTheirWindow) {
    // Small files first, then files above the share asked of each, all in one batch folder.
    std::vector<CString> small, large;
    for (int i = 0; i < 200; ++i) small.push_back(Join(m_src, _T("a") + ToDecimal(1000 + i)));
    for (int i = 0; i < 40; ++i) large.push_back(Join(m_src, _T("b") + ToDecimal(1000 + i)));
    for (size_t i = 0; i < small.size(); ++i) WriteSizedFile(small[i], 1024, static_cast<int>(i));
    for (size_t i = 0; i < large.size(); ++i) {
        WriteSizedFile(large[i], kReadAheadPerFile + kReadAheadPerFile / 2, static_cast<int>(i));
    }
    // Whether this system's copies read ahead at all (Windows copies by path and does not).
    const bool backendReads = fsvc::CopySource(large[0]).ReadAhead(kReadAheadPerFile) > 0;

    struct Opening {
        CString source;
        size_t open;
        uint64_t asked;
    };
    std::mutex mutex;
    std::vector<Opening> openings;
    SetReadAheadHookForTesting([&](const CString& source, size_t open, uint64_t asked) {
        std::lock_guard<std::mutex> lock(mutex);
        openings.push_back({source, open, asked});
    });
    struct HookReset {
        ~HookReset() { SetReadAheadHookForTesting(nullptr); }
    } reset;
    const struct {
        const char* what;
        bool link;
        bool resume;
    } runs[] = {{"copy", false, false}, {"link", true, false}, {"resume", false, true}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        openings.clear();
        const CString out = m_temp / (_T("out-") + CString(run.what, run.what + strlen(run.what)));
        MakeDirs(out);
        m_nCopyThreads = 2;
        PrepareRun(m_src, out);
        Run().settings.limits.nBytes = 100 * kMiB;
        Run().settings.bLink = run.link;
        Run().settings.bResume = run.resume;
        CollectFiles(Run());
        SplitFiles(Run());
        ASSERT_EQ(g_nBatch, 1);
        EXPECT_EQ(Run().counters.nFilesCopied, small.size() + large.size());

        std::map<CString, int> opened;
        size_t mostOpen = 0, mostOpenAmongLarge = 0;
        uint64_t mostAsked = 0;
        for (const Opening& o : openings) {
            ++opened[o.source];
            mostOpen = std::max(mostOpen, o.open);
            mostAsked = std::max(mostAsked, o.asked);
            if (o.source == large.back()) mostOpenAmongLarge = o.open;
        }
        EXPECT_EQ(opened.size(), small.size() + large.size());
        for (const auto& [source, times] : opened) EXPECT_EQ(times, 1) << U8(source);
        // Where copies clone (a btrfs), nothing is read ahead.
        if (run.link || run.resume || fsvc::CopiesClone(m_src, out)) {
            EXPECT_EQ(mostOpen, 1u);
            EXPECT_EQ(mostAsked, 0u);
            continue;
        }
        EXPECT_EQ(mostOpen, kReadAheadFiles);
        EXPECT_LT(mostAsked, kReadAheadBytes + kReadAheadPerFile);
        if (backendReads) {
            // Among the large files the bytes bound the window, not the count.
            EXPECT_GE(mostAsked, kReadAheadBytes);
            EXPECT_LE(mostOpenAmongLarge, kReadAheadBytes / kReadAheadPerFile + 1);
        } else {
            EXPECT_EQ(mostAsked, 0u);
        }
    }
}

// The default: the machine's cores, at most four, and one where a folder lies on a rotating disk.
TEST_F(ThreadedSplitTest, DefaultThreadsFollowTheDisk) {
    const int threads = DefaultCopyThreads(m_src, m_out);
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, kMaxCopyThreads);
    if (fsvc::OnRotatingDisk(m_src) || fsvc::OnRotatingDisk(m_out)) {
        EXPECT_EQ(threads, 1);
    }
    SetDefaultCopyThreadsForTesting(3);
    EXPECT_EQ(DefaultCopyThreads(m_src, m_out), 3);
    SetDefaultCopyThreadsForTesting(0);
    EXPECT_EQ(DefaultCopyThreads(m_src, m_out), threads);
}

}  // namespace
}  // namespace testing_support
