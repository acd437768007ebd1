// A run holds its target from the lock on: a link swapped in for the target, a batch folder or a
// kept folder at any step that finds a folder carries nothing out of the folder the run locked,
// and what that folder holds agrees with its file.txt. A stopped run leaves no batch folders made
// ahead of its copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include "split/split_job.h"
#include "tests/split/split_run_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

class HeldTargetTest : public JobTest {
  protected:
    void TearDown() override { SetFolderStepHookForTesting(nullptr); }

    // Moves the folder at `path` away to `movedTo` and puts a link to m_outside in its place.
    void SwapForLink(const CString& path, const CString& movedTo) {
        ASSERT_EQ(std::rename(path.c_str(), movedTo.c_str()), 0) << path;
        MakeFolderLink(m_outside, path);
    }

    // The run of `files` (1500 bytes each, so that with a 2048-byte limit each batch folder takes
    // one) into m_out, through the target lock and the real worker, as the window starts a run.
    void RunLocked(int nFiles, bool bKeepFolders) {
        for (int i = 0; i < nFiles; ++i) {
            const CString name = _T("f") + ToDecimal(i) + _T(".bin");
            WriteFile(Join(m_src, bKeepFolders ? _T("a/b/") + name : name), std::string(1500, 'x'));
        }
        PrepareRun(m_src, m_out);
        Run().settings.limits.nBytes = 2048;
        Run().settings.bKeepFolders = bKeepFolders;
        ASSERT_EQ(AcquireSplitTarget(Run()), TargetClaim::kTaken);
        ASSERT_TRUE(StartSplitWorker(Run()));
        WaitSplitWorker();
    }

    const CString m_outside = m_temp / _T("outside");
};

// The manifest that the batch folders `batches` of `locked` give as they stand now.
std::string ManifestOfFolders(const CString& locked, const std::vector<CString>& batches) {
    std::vector<ManifestRecord> records;
    for (const CString& batch : batches) {
        records.push_back({batch, Names(Join(locked, batch))});
    }
    return ExpectedManifest(records);
}

TEST_F(HeldTargetTest, ALinkSwappedInAtAnyStepCarriesNothingOutOfTheLockedFolder) {
    const std::string noLinks = LinksUnavailable();
    if (!noLinks.empty()) GTEST_SKIP() << noLinks;
    struct Case {
        const char* what;
        FolderStep step;
        const char* at;  // the hook swaps when the step's path ends with this
        bool bKeepFolders;
        // Moved away and replaced by a link: the target itself (`moved` is then where the locked
        // folder ends up), or a folder below it.
        const char* swapped;
        const char* moved;
        bool bTargetMoved;
        std::vector<CString> listed;  // the batch folders file.txt lists, in the locked folder
        bool bFailures;               // the run reports what it could not do
    };
    const std::vector<Case> cases = {
        {"target, as data2 is made",
         FolderStep::kMakeBatchFolder,
         "data2",
         false,
         "",
         ".locked",
         true,
         {_T("data1"), _T("data2"), _T("data3"), _T("data4")},
         false},
        {"target, as data1 is listed",
         FolderStep::kListBatchFolder,
         "data1",
         false,
         "",
         ".locked",
         true,
         {_T("data1"), _T("data2"), _T("data3"), _T("data4")},
         false},
        {"target, before file.txt",
         FolderStep::kWriteManifest,
         "out",
         false,
         "",
         ".locked",
         true,
         {_T("data1"), _T("data2"), _T("data3"), _T("data4")},
         false},
        {"data2, as it is listed",
         FolderStep::kListBatchFolder,
         "data2",
         false,
         "data2",
         "data2.moved",
         false,
         {_T("data1"), _T("data3"), _T("data4")},
         true},
        {"target, as a kept folder is made",
         FolderStep::kMakeKeptFolder,
         "data2/a",
         true,
         "",
         ".locked",
         true,
         {_T("data1"), _T("data2"), _T("data3"), _T("data4")},
         false},
        {"a kept folder's parent, as the folder below is made",
         FolderStep::kMakeKeptFolder,
         "data1/a/b",
         true,
         "data1/a",
         "data1/a.moved",
         false,
         {_T("data1"), _T("data2"), _T("data3"), _T("data4")},
         false},
    };
    int index = 0;
    for (const int threads : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " copy threads");
            const CString root = m_temp / (_T("case") + ToDecimal(++index));
            m_src = Join(root, _T("src"));
            m_out = Join(root, _T("out"));
            MakeDirs(m_src);
            MakeDirs(m_out);
            std::filesystem::remove_all(FsPath(m_outside));
            MakeDirs(m_outside);
            m_nCopyThreads = threads;
            const CString locked = c.bTargetMoved ? m_out + c.moved : m_out;
            std::once_flag once;
            SetFolderStepHookForTesting([&](FolderStep step, const CString& path) {
                const CString at = c.at;
                if (step != c.step || path.size() < at.size() ||
                    path.compare(path.size() - at.size(), at.size(), at) != 0) {
                    return;
                }
                std::call_once(once, [&] {
                    if (c.bTargetMoved) {
                        SwapForLink(m_out, locked);
                    } else {
                        SwapForLink(Join(m_out, c.swapped), Join(m_out, c.moved));
                    }
                });
            });

            RunLocked(5, c.bKeepFolders);
            SetFolderStepHookForTesting(nullptr);

            EXPECT_TRUE(Names(m_outside).empty()) << "written through the link";
            ASSERT_TRUE(Exists(Join(locked, _T("file.txt"))));
            EXPECT_EQ(ReadFile(Join(locked, _T("file.txt"))), ManifestOfFolders(locked, c.listed));
            EXPECT_EQ(!Boxes().empty(), c.bFailures) << ::testing::PrintToString(Boxes());
            EXPECT_FALSE(HasTemporaryFiles(locked));
            m_log.Clear();
        }
    }
}

// Batch folders are made by the copy thread that takes them, just before their first copy: a run
// stopped part-way leaves at most one empty batch folder per copy thread, not the folders its plan
// had reached.
TEST_F(HeldTargetTest, AStoppedRunLeavesNoFoldersMadeAheadOfItsCopies) {
    for (const int threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " copy threads");
        const CString root = m_temp / (_T("threads") + ToDecimal(threads));
        m_src = Join(root, _T("src"));
        m_out = Join(root, _T("out"));
        MakeDirs(m_src);
        MakeDirs(m_out);
        m_nCopyThreads = threads;
        int nMade = 0;
        std::mutex made;
        SetFolderStepHookForTesting([&](FolderStep step, const CString&) {
            if (step != FolderStep::kMakeBatchFolder) return;
            std::lock_guard<std::mutex> lock(made);
            if (++nMade == 10) StopSplitWorker(Run());
        });

        RunLocked(200, false);
        SetFolderStepHookForTesting(nullptr);

        int nFolders = 0;
        int nEmpty = 0;
        for (const CString& name : Names(m_out)) {
            if (name.compare(0, 4, _T("data")) != 0) continue;
            ++nFolders;
            if (Names(Join(m_out, name)).empty()) ++nEmpty;
        }
        EXPECT_LE(nEmpty, threads);
        // The run counts the folders its copies reached, not those its plan had got to.
        EXPECT_EQ(Run().counters.nBatchesTaken.load(), nFolders);
        EXPECT_LE(nFolders, 10 + threads) << "folders made after the stop";
        EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    }
}

}  // namespace
}  // namespace testing_support
