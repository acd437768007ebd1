// What a run never does to the target and the source, whatever they hold: replace a source file
// when the folders overlap, list or leave temporary files, leave file.txt after a stop, make a
// name too long for its folder, or share its target with a second run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/file_system.h"
#include "tests/split/split_run_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

class TargetSafetyTest : public JobTest {
  protected:
    std::string Manifest(const CString& target) const {
        return ReadFile(Join(target, _T("file.txt")));
    }
};

// A copy never replaces a file of the run's own source list: with the source inside the target,
// a source file in a batch folder keeps its content and the copy that would have replaced it takes
// the next free name. Where the target is the source or lies inside it, the target's batch folders
// and file.txt are the run's own output: the walk leaves them out, and a copy takes its place in
// them again, so that a re-run gives the same target. The same on one copy thread and on three,
// also where the run's copies go into several batch folders at once.
TEST_F(TargetSafetyTest, OverlappingFoldersNeverReplaceASourceFile) {
    const std::string big(6 * kMiB, 'b');  // over the limit: a batch folder of its own
    struct Case {
        const char* what;
        CString source;  // relative to the case's folder
        CString target;
        std::vector<SourceFile> files;  // relative to the case's folder, written before the run
        std::vector<std::pair<CString, std::string>> expected;  // relative to the target
        // Of `files`, the earlier copies in the target's batch folders, which are no sources.
        std::vector<CString> earlierCopies = {};
    };
    const std::vector<Case> cases = {
        {"source is a batch folder of the target",
         _T("T/data1"),
         _T("T"),
         {{_T("T/data1/aaa/z.txt"), "inner"}, {_T("T/data1/z.txt"), "outer"}},
         {{_T("data1/z.txt"), "outer"},
          {_T("data1/aaa/z.txt"), "inner"},
          {_T("data1/z (2).txt"), "inner"},
          {_T("data1/z (3).txt"), "outer"}}},
        {"source and target are one folder",
         _T("T"),
         _T("T"),
         {{_T("T/data1/x.txt"), "earlier"}, {_T("T/y/x.txt"), "later"}, {_T("T/x.txt"), "top"}},
         {{_T("data1/x.txt"), "top"}, {_T("data1/x (2).txt"), "later"}, {_T("y/x.txt"), "later"}},
         {_T("T/data1/x.txt")}},
        {"target inside the source",
         _T("S"),
         _T("S/out"),
         {{_T("S/a/k.txt"), "new"},
          {_T("S/out/data1/k.txt"), "earlier"},
          {_T("S/out/k.txt"), "the user's"}},
         {{_T("data1/k.txt"), "new"},
          {_T("data1/k (2).txt"), "the user's"},
          {_T("k.txt"), "the user's"}},
         {_T("S/out/data1/k.txt")}},
        {"target inside the source, copies into two batch folders",
         _T("S"),
         _T("S/out"),
         {{_T("S/a/big.bin"), big},
          {_T("S/a/z.txt"), "new"},
          {_T("S/a/zz.txt"), "last"},
          {_T("S/out/data2/z.txt"), "earlier"}},
         {{_T("data1/big.bin"), big}, {_T("data2/z.txt"), "new"}, {_T("data2/zz.txt"), "last"}},
         {_T("S/out/data2/z.txt")}},
    };
    int index = 0;
    for (const int threads : {1, 3}) {
        m_nCopyThreads = threads;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " copy threads");
            const CString root = m_temp / (_T("case") + ToDecimal(++index));
            for (const SourceFile& file : c.files) {
                WriteFile(Join(root, file.relative), file.content);
            }
            const CString target = Join(root, c.target);

            RunDirect(Join(root, c.source), target);

            for (const auto& [relative, content] : c.expected) {
                const CString path = Join(target, relative);
                ASSERT_TRUE(Exists(path)) << U8(relative);
                EXPECT_TRUE(ReadFile(path) == content) << U8(relative);
            }
            for (const SourceFile& file : c.files) {
                if (std::find(c.earlierCopies.begin(), c.earlierCopies.end(), file.relative) !=
                    c.earlierCopies.end()) {
                    continue;
                }
                EXPECT_TRUE(ReadFile(Join(root, file.relative)) == file.content)
                    << U8(file.relative) << " changed";
            }
            EXPECT_TRUE(Boxes().empty());
            EXPECT_FALSE(HasTemporaryFiles(target));
        }
    }
}

// A run killed hard leaves its temporary files; the next run into the target removes them from the
// batch folders it uses and from the target, and never lists one in file.txt.
TEST_F(TargetSafetyTest, TemporaryFilesOfAKilledRunAreRemovedAndNeverListed) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_out, _T("data1/.kestrova-4242-7.tmp")), "half a copy");
    WriteFile(Join(m_out, _T(".kestrova-4242-8.tmp")), "half a manifest");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))), std::vector<CString>{_T("a.txt")});
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("data1"), _T("file.txt")}));
    EXPECT_EQ(Manifest(m_out), ExpectedManifest({{_T("data1"), {_T("a.txt")}}}));
}

// Only the temporary names' one exact form is the program's. A user's files that merely look like
// one stay where they are and are listed; a source file of such a name is copied and listed under
// its own name; a source file of the exact form is copied under a clash name, so that no later run
// takes its copy for a leftover; and only a leftover of the exact form is removed.
TEST_F(TargetSafetyTest, OnlyTheProgramsOwnNamesAreRemovedOrLeftOut) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T(".kestrova-notes.tmp")), "source notes");
    WriteFile(Join(m_src, _T(".kestrova-77-0.tmp")), "exact form");
    WriteFile(Join(m_out, _T(".kestrova-notes.tmp")), "user's notes");
    WriteFile(Join(m_out, _T("data1/.kestrova-old.tmp")), "user's old notes");
    WriteFile(Join(m_out, _T("data1/.kestrova-1234.tmp")), "user's numbered notes");
    WriteFile(Join(m_out, _T("data1/.kestrova-4242-7.tmp")), "half a copy");

    RunDirect(m_src, m_out);

    EXPECT_EQ(ReadFile(Join(m_out, _T(".kestrova-notes.tmp"))), "user's notes");
    const std::vector<CString> batch = {_T(".kestrova-1234.tmp"), _T(".kestrova-77-0 (2).tmp"),
                                        _T(".kestrova-notes.tmp"), _T(".kestrova-old.tmp"),
                                        _T("a.txt")};
    std::vector<CString> sorted = batch;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Names(Join(m_out, _T("data1"))), sorted);
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/.kestrova-77-0 (2).tmp"))), "exact form");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/.kestrova-notes.tmp"))), "source notes");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/.kestrova-old.tmp"))), "user's old notes");
    EXPECT_EQ(Manifest(m_out), ExpectedManifest({{_T("data1"), batch}}));
    EXPECT_EQ(Run().counters.nFilesCopied, 3u);
}

// A temporary name that is one of the run's own source files (source and target overlap) is a
// file to copy, not a leftover: it stays.
TEST_F(TargetSafetyTest, ASourceFileWithATemporaryNameIsNotRemoved) {
    const CString leftover = Join(m_out, _T("data1/.kestrova-4242-9.tmp"));
    WriteFile(leftover, "mine");

    RunDirect(Join(m_out, _T("data1")), m_out);

    ASSERT_TRUE(Exists(leftover));
    EXPECT_EQ(ReadFile(leftover), "mine");
}

// Whenever a stop comes, file.txt exists exactly when the run finished before the stop: a stop
// during the manifest's write leaves none. The stop is raised at a different moment each round,
// from early in the listing to after the write.
TEST_F(TargetSafetyTest, StopDuringTheManifestNeverLeavesFileTxt) {
    // Enough names for the manifest to be written in many pieces.
    std::vector<CString> names;
    for (int i = 0; i < 8000; ++i) names.push_back(_T("name-") + ToDecimal(i) + _T(".bin\r\n"));
    int finished = 0;
    int stopped = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const CString target = m_temp / (_T("t") + ToDecimal(round));
        MakeDirs(target);
        PrepareRun(m_src, target);
        g_vecNotes.push_back(DirNotes{_T("data1"), names});
        std::atomic<bool> go{false};
        std::thread stopper([&] {
            while (!go) std::this_thread::yield();
            for (int spin = 0; spin < round * 400; ++spin) std::this_thread::yield();
            StopSplitWorker(Run());
        });
        go = true;
        WriteFileList(Run(), target);
        stopper.join();
        const bool wasFinished = Run().counters.bFinished;
        EXPECT_EQ(Exists(Join(target, _T("file.txt"))), wasFinished);
        EXPECT_FALSE(HasTemporaryFiles(target));
        (wasFinished ? finished : stopped) += 1;
    }
    // How the rounds fell out, for the log: the verdict is the check above, in every round.
    RecordProperty("finished", finished);
    RecordProperty("stopped", stopped);
}

// A clash name that would be longer than a name may be is cut in its stem, between two
// characters, and stays unique.
TEST_F(TargetSafetyTest, LongClashNamesAreShortenedToFit) {
    // Two units a character on Linux (UTF-8 "é"), two on Windows (a surrogate pair), so that a cut
    // at an odd length would split one.
    const CString wide = FromUtf16(NamesAreBytes() ? u"\u00E9" : u"\U0001F600");
    struct Case {
        const char* what;
        CString name;
        // Wine keeps names in the host's 255 bytes, fewer than 255 units of four-byte characters.
        std::string unavailable;
    };
    CString asciiStem(fsvc::kMaxNameLength - 4, _T('s'));
    CString wideStem;
    while (wideStem.size() + wide.size() + 4 <= fsvc::kMaxNameLength) wideStem += wide;
    CString longExtension = _T("x.") + CString(fsvc::kMaxNameLength - 2, _T('e'));
    const std::vector<Case> cases = {
        {"ascii stem", asciiStem + _T(".txt"), ""},
        {"stem of two-unit characters", wideStem + _T(".txt"),
         UnderWine() ? "Wine stores names in the host's 255 bytes" : ""},
        {"extension fills the name", longExtension, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!RowRunsHere(c.what, c.unavailable)) continue;
        ASSERT_LE(c.name.size(), fsvc::kMaxNameLength);
        const CString root = m_temp / (_T("long") + ToDecimal(++index));
        const CString src = Join(root, _T("src"));
        const CString out = Join(root, _T("out"));
        MakeDirs(out);
        for (const TCHAR* folder : {_T("x"), _T("y"), _T("z")}) {
            WriteFile(Join(Join(src, folder), c.name), U8(CString(folder)));
        }

        RunDirect(src, out);

        EXPECT_TRUE(Boxes().empty());
        const std::vector<CString> copies = Names(Join(out, _T("data1")));
        ASSERT_EQ(copies.size(), 3u);
        std::string contents;
        for (const CString& copy : copies) {
            EXPECT_LE(copy.size(), fsvc::kMaxNameLength);
            // The cut never leaves half a character behind: no unpaired surrogate in its UTF-16
            // form (Linux turns a stray byte into one too).
            const std::u16string units = ToUtf16(copy);
            for (size_t k = 0; k < units.size(); ++k) {
                const bool high = units[k] >= 0xD800 && units[k] <= 0xDBFF;
                const bool low = units[k] >= 0xDC00 && units[k] <= 0xDFFF;
                if (high && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
                    units[k + 1] <= 0xDFFF) {
                    ++k;
                    continue;
                }
                EXPECT_FALSE(high || low) << "half a character at unit " << k;
            }
            contents += ReadFile(Join(Join(out, _T("data1")), copy));
        }
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, "xyz");
    }
}

// One run holds its target: a second lock on it is refused until the run's worker has ended.
TEST_F(TargetSafetyTest, ARunHoldsItsTargetUntilItsWorkerEnds) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    PrepareRun(m_src, m_out);
    ASSERT_EQ(AcquireSplitTarget(Run()), TargetClaim::kTaken);
    fsvc::TargetLock second;
    EXPECT_FALSE(second.Acquire(m_out));

    ASSERT_TRUE(StartSplitWorker(Run()));
    WaitSplitWorker();

    EXPECT_TRUE(second.Acquire(m_out));
    EXPECT_EQ(AcquireSplitTarget(Run()), TargetClaim::kInUse);
    second.Release();
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("data1"), _T("file.txt")}));
}

}  // namespace
}  // namespace testing_support
