// A run is one object: two runs at once in one process, each with its own lists, settings,
// figures and stop flag, give what each gives alone.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "split/split_job.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_builder.h"

namespace testing_support {
namespace {

// A run of its own, on lists of its own, collected and split on the calling thread.
struct OwnRun {
    OwnRun(const CString& source, const CString& target, SplitSettings settings)
        : run(source, target, std::move(settings), files, notes, nBatch) {}

    void CollectAndSplit() {
        CollectFiles(run);
        run.counters.nTotalFiles = files.size();
        SplitFiles(run);
    }

    std::vector<CString> files;
    std::vector<DirNotes> notes;
    int nBatch = 1;
    CSplitRun run;
};

SplitSettings Settings(uint64_t nLimit, bool bKeepFolders, int nThreads) {
    SplitSettings settings;
    settings.limits.nBytes = nLimit;
    settings.bKeepFolders = bKeepFolders;
    settings.nCopyThreads = nThreads;
    return settings;
}

TEST(RunObjectTest, TwoRunsAtOnceEachGiveWhatTheyGiveAlone) {
    TempDir temp;
    const CString source = temp / _T("src");
    for (int i = 0; i < 60; ++i) {
        const CString folder = i % 3 == 0 ? _T("a/") : (i % 3 == 1 ? _T("b/c/") : _T(""));
        WriteFile(Join(source, folder + _T("f") + ToDecimal(i) + _T(".txt")),
                  std::string(700 + 37 * i, static_cast<char>('a' + i % 26)));
    }
    struct Side {
        const TCHAR* name;
        SplitSettings settings;
    };
    const std::vector<Side> sides = {
        {_T("small-kept"), Settings(4096, true, 2)},
        {_T("plain"), Settings(BATCH_LIMIT, false, 1)},
    };

    // Each alone, one after the other.
    std::vector<std::map<CString, std::string>> alone;
    for (const Side& side : sides) {
        const CString target = temp / (CString(_T("alone-")) + side.name);
        MakeDirs(target);
        OwnRun own(source, target, side.settings);
        own.CollectAndSplit();
        ASSERT_TRUE(own.run.counters.bFinished);
        alone.push_back(ContentsUnder(target));
    }

    // Both at once, on two threads.
    std::vector<std::unique_ptr<OwnRun>> runs;
    std::vector<CString> targets;
    for (const Side& side : sides) {
        targets.push_back(temp / (CString(_T("together-")) + side.name));
        MakeDirs(targets.back());
        runs.push_back(std::make_unique<OwnRun>(source, targets.back(), side.settings));
    }
    std::vector<std::thread> threads;
    for (auto& own : runs) threads.emplace_back([&own] { own->CollectAndSplit(); });
    for (std::thread& thread : threads) thread.join();

    for (size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE(U8(sides[i].name));
        EXPECT_TRUE(runs[i]->run.counters.bFinished);
        EXPECT_EQ(runs[i]->run.counters.nFilesCopied, 60u);
        EXPECT_EQ(runs[i]->run.counters.nFailures, 0u);
        EXPECT_EQ(ContentsUnder(targets[i]), alone[i]);
    }
    // The settings made a difference: the two layouts are not the same.
    EXPECT_NE(alone[0], alone[1]);

    // A stop of one run is its own: the other is not stopped by it.
    const CString stoppedTarget = temp / _T("stopped");
    const CString goingTarget = temp / _T("going");
    MakeDirs(stoppedTarget);
    MakeDirs(goingTarget);
    OwnRun stopped(source, stoppedTarget, sides[0].settings);
    OwnRun going(source, goingTarget, sides[1].settings);
    StopSplitWorker(stopped.run);
    stopped.CollectAndSplit();
    going.CollectAndSplit();
    EXPECT_FALSE(stopped.run.counters.bFinished);
    EXPECT_TRUE(Names(stoppedTarget).empty());
    EXPECT_EQ(ContentsUnder(goingTarget), alone[1]);
}

}  // namespace
}  // namespace testing_support
