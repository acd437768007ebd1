// The command line's ways of splitting, run through the job: --resume finishes a stopped split
// without copying again what is there, and --link makes entries that are their sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/recorders.h"
#include "tests/support/tree_builder.h"

namespace testing_support {
namespace {

// Every file under `folder` with its identity on its volume.
std::map<CString, fsvc::FolderId> Identities(const CString& folder) {
    std::map<CString, fsvc::FolderId> ids;
    for (const CString& file : FilesUnder(folder)) {
        fsvc::FolderId id;
        EXPECT_TRUE(fsvc::GetFolderId(Join(folder, file), id)) << U8(file);
        ids[file] = id;
    }
    return ids;
}

// Stops the run from inside the error box the chosen file's failed copy shows, as a user's cancel
// in that box would.
class StopInBox : public CErrorBoxHost {
  public:
    void ShowOwnerless(const CString&, const CString&, CStopFlag& stop) override { stop.Raise(); }
    void ShowOwned(CWnd*, const CString&, const CString&) override {}
};

class ResumeLinkTest : public JobTest {};

TEST_F(ResumeLinkTest, ResumeAfterAStopEndsAsAFullRunAndCopiesNothingTwice) {
    TreeShape shape;
    shape.seed = 21;
    shape.files = 80;
    shape.smallMax = 512 * 1024;
    shape.largeMax = 3 * 1024 * 1024;
    BuildTree(m_src, shape);
    const CString full = m_temp / _T("full");
    MakeDirs(full);
    RunDirect(m_src, full);
    ASSERT_TRUE(Run().counters.bFinished);
    const std::map<CString, std::string> expected = ContentsUnder(full);

    // Stop points spread over the run, each chosen by the seed of the case.
    for (const size_t stopAt : {size_t{3}, size_t{41}, size_t{79}}) {
        SCOPED_TRACE(stopAt);
        const CString out = m_temp / (_T("out-") + ToDecimal(static_cast<long long>(stopAt)));
        MakeDirs(out);
        // The file's copy fails where the plan puts it (a folder holds its name), and its error
        // box stops the run.
        PrepareRun(m_src, out);
        CollectFiles(Run());
        const CString blocked = g_vecFiles[stopAt];
        const CString name = blocked.substr(blocked.rfind(kPathSeparator) + 1);
        std::vector<CString> blockers;
        for (int n = 1; n <= 20; ++n) {
            blockers.push_back(Join(Join(out, BatchFolderName(n)), name));
            MakeDirs(blockers.back());
        }
        StopInBox stopper;
        SetErrorBoxHost(&stopper);
        RunDirect(m_src, out);
        SetErrorBoxHost(&m_boxes);
        EXPECT_TRUE(Run().stopFlag.IsRaised());
        EXPECT_FALSE(Exists(Join(out, _T("file.txt"))));
        for (const CString& blocker : blockers) std::filesystem::remove(FsPath(blocker));
        const std::map<CString, fsvc::FolderId> stoppedIds = Identities(out);
        EXPECT_LE(stoppedIds.size(), stopAt + 1);

        PrepareRun(m_src, out);
        Run().settings.bResume = true;
        CollectFiles(Run());
        SplitFiles(Run());
        EXPECT_TRUE(Run().counters.bFinished);
        EXPECT_EQ(Run().counters.nFailures, 0u);
        EXPECT_EQ(Run().counters.nFilesCopied, g_vecFiles.size());
        EXPECT_EQ(Run().counters.nAlreadyThere, stoppedIds.size());
        EXPECT_TRUE(ContentsUnder(out) == expected) << "the resumed run left another target";
        // What the stopped run copied is the very file it made: not copied again.
        const std::map<CString, fsvc::FolderId> resumedIds = Identities(out);
        for (const auto& [file, id] : stoppedIds) {
            const auto found = resumedIds.find(file);
            ASSERT_NE(found, resumedIds.end()) << U8(file);
            EXPECT_TRUE(found->second == id) << U8(file) << " was copied again";
        }
    }
}

// A copy that failed (a folder in its way) kept its place: once the cause is gone, a resumed run
// copies that file alone, and the target is the one a run without the failure leaves, file.txt
// included, with one copy of every source file. Also on several threads.
TEST_F(ResumeLinkTest, ResumeAfterAFailureThatWentAwayEndsAsARunWithoutIt) {
    const std::pair<const TCHAR*, uint64_t> files[] = {{_T("1A.bin"), 60000},
                                                       {_T("2B.bin"), 300000},
                                                       {_T("3C.bin"), 200000},
                                                       {_T("4D.bin"), 10000},
                                                       {_T("5E.bin"), 10000}};
    unsigned seed = 1;
    for (const auto& [name, size] : files) WriteSizedFile(Join(m_src, name), size, seed++);
    const auto split = [&](const CString& out, bool resume) {
        PrepareRun(m_src, out);
        Run().settings.limits.nBytes = 100000;
        Run().settings.bResume = resume;
        CollectFiles(Run());
        SplitFiles(Run());
    };
    const CString full = m_temp / _T("full");
    MakeDirs(full);
    split(full, false);
    ASSERT_EQ(Run().counters.nFailures, 0u);
    const std::map<CString, std::string> expected = ContentsUnder(full);

    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        m_nCopyThreads = threads;
        const CString out = m_temp / (_T("out-") + ToDecimal(threads));
        const CString blocker = Join(out, _T("data2/2B.bin"));
        MakeDirs(blocker);
        split(out, false);
        EXPECT_EQ(Run().counters.nFailures, 1u);
        std::filesystem::remove(FsPath(blocker));

        split(out, true);
        EXPECT_TRUE(Run().counters.bFinished);
        EXPECT_EQ(Run().counters.nFailures, 0u);
        EXPECT_EQ(Run().counters.nAlreadyThere, 4u);
        EXPECT_TRUE(ContentsUnder(out) == expected) << "the resumed run left another target";
    }
}

TEST_F(ResumeLinkTest, ResumeCopiesAgainWhatDiffersFromItsSource) {
    WriteFile(Join(m_src, _T("same.txt")), "unchanged");
    WriteFile(Join(m_src, _T("grown.txt")), "grows");
    WriteFile(Join(m_src, _T("touched.txt")), "touched");
    WriteFile(Join(m_src, _T("gone.txt")), "its copy goes");
    RunDirect(m_src, m_out);
    ASSERT_TRUE(Run().counters.bFinished);
    const CString data1 = Join(m_out, _T("data1"));
    const FileTime sameTime = ModificationTime(Join(m_src, _T("same.txt")));
    // Changed since the first run: a copy of another size; one of the same size and another time;
    // one removed. The fourth is as it was, even with other bytes of the same size and time, which
    // the size-and-time check cannot see and so keeps.
    WriteFile(Join(data1, _T("grown.txt")), "grows more");
    WriteFile(Join(data1, _T("touched.txt")), "TOUCHED");
    std::filesystem::remove(FsPath(Join(data1, _T("gone.txt"))));
    WriteFile(Join(data1, _T("same.txt")), "UNCHANGED");
    SetModificationTime(Join(data1, _T("same.txt")), sameTime.seconds, sameTime.nanoseconds);

    PrepareRun(m_src, m_out);
    Run().settings.bResume = true;
    CollectFiles(Run());
    SplitFiles(Run());
    EXPECT_EQ(Run().counters.nAlreadyThere, 1u);
    EXPECT_EQ(Run().counters.nFilesCopied, 4u);
    EXPECT_EQ(ReadFile(Join(data1, _T("grown.txt"))), "grows");
    EXPECT_EQ(ReadFile(Join(data1, _T("touched.txt"))), "touched");
    EXPECT_EQ(ReadFile(Join(data1, _T("gone.txt"))), "its copy goes");
    EXPECT_EQ(ReadFile(Join(data1, _T("same.txt"))), "UNCHANGED");
}

TEST_F(ResumeLinkTest, LinkedEntriesAreTheirSourcesAndEverythingElseIsAsForCopies) {
    TreeShape shape;
    shape.seed = 31;
    shape.files = 40;
    BuildTree(m_src, shape);
    const CString copied = m_temp / _T("copied");
    MakeDirs(copied);
    RunDirect(m_src, copied);
    ASSERT_TRUE(Run().counters.bFinished);

    PrepareRun(m_src, m_out);
    Run().settings.bLink = true;
    CollectFiles(Run());
    SplitFiles(Run());
    ASSERT_TRUE(Run().counters.bFinished);
    EXPECT_EQ(Run().counters.nLinked + Run().counters.nNotLinked, g_vecFiles.size());
    // The same folders, names, bytes and file.txt as the split that copies.
    EXPECT_TRUE(ContentsUnder(m_out) == ContentsUnder(copied));
    if (Run().counters.nNotLinked != 0) {
        GTEST_SKIP() << "this file system made no hard link; the copies stood in for them";
    }
    // Each entry is its source: one file under two names.
    const std::vector<CString> sources = g_vecFiles;
    std::map<std::pair<uint64_t, uint64_t>, CString> bySource;
    for (const CString& source : sources) {
        fsvc::FolderId id;
        ASSERT_TRUE(fsvc::GetFolderId(source, id));
        bySource[{id.volume, id.index}] = source;
    }
    for (const auto& [file, id] : Identities(m_out)) {
        if (file == _T("file.txt")) continue;
        EXPECT_EQ(bySource.count({id.volume, id.index}), 1u) << U8(file) << " is no source file";
    }
}

}  // namespace
}  // namespace testing_support
