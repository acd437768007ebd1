// The worker thread: a whole run, and what a stop leaves behind wherever it meets the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/process.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

constexpr double kPatience = 30.0;  // seconds to wait for a condition before failing
constexpr uint64_t kMiB = 1u << 20;

// True when the folder holds a temporary copy; safe while a copier adds and removes entries.
bool HoldsTemporaryFile(const CString& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(FsPath(folder), error), end; !error && it != end;
         it.increment(error)) {
        if (fsvc::IsTemporaryName(it->path().filename().native())) return true;
    }
    return false;
}

// What a file holds, or only its size when it is large (a failure message stays readable).
std::string ContentOrSize(const CString& path) {
    const uint64_t size = std::filesystem::file_size(FsPath(path));
    return size <= 4096 ? ReadFile(path) : "<" + std::to_string(size) + " bytes>";
}

// An error box host that, once its gate is shut, keeps the worker in the box until the gate opens
// again, stop or not: the worker is then as slow to end after a stop as one stuck in a slow chunk.
class GatedBoxes : public CErrorBoxHost {
  public:
    explicit GatedBoxes(ReportLog& log) : m_log(log) {}

    void ShowOwned(CWnd*, const CString& text, const CString& caption) override {
        m_log.Add("owned-box " + U8(caption) + " | " + U8(text));
    }

    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override {
        stop.RunUnlessRaised([&] { m_log.Add("box " + U8(caption) + " | " + U8(text)); });
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_open) return;
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        m_inside = false;
        m_log.Add("gated box returned");
    }

    bool WaitUntilInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kPatience),
                                  [&] { return m_inside; });
    }

    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    ReportLog& m_log;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_inside = false;
};

// A progress bar that notes, when a run sets its range, whether a folder then holds a temporary
// copy: a second run's first report must come after the first run's copy was cleaned up.
class CheckingProgress : public RecordingProgress {
  public:
    explicit CheckingProgress(ReportLog& log) : RecordingProgress(log), m_log(log) {}
    // Set before the run that reports to this bar starts.
    void Watch(const CString& folder) { m_watched = folder; }
    void SetRange(int nLower, int nUpper) override {
        if (!m_watched.empty() && HoldsTemporaryFile(m_watched)) {
            m_log.Add("temporary file at range");
        }
        RecordingProgress::SetRange(nLower, nUpper);
    }

  private:
    ReportLog& m_log;
    CString m_watched;
};

class WorkerTest : public JobTest {
  protected:
    ~WorkerTest() override {
        // Nothing a test started may outlive the objects it uses.
        SetWorkerStartHookForTesting(nullptr);
        m_gate.Open();
        StopSplitWorker(Run());
        if (m_starter.joinable()) m_starter.join();
        if (g_hThread) {
            CloseWorkerThread(g_hThread);
            g_hThread = nullptr;
        }
        FailWorkerThreadCreationForTesting(false);
    }

    // The start command's part of a new run, as a front end does it: wait for a stopped worker
    // that may still be finishing its last chunk, then write the shared state.
    void PrepareStart(const CString& source, const CString& target) {
        m_run = ResetSplitState(source, target);
    }

    // Waits for the worker to end, without blocking the test if it never does.
    ::testing::AssertionResult WorkerEnds() {
        if (!WaitFor([] { return !SplitWorkerRunning(); })) {
            return ::testing::AssertionFailure() << "the worker did not end";
        }
        WaitSplitWorker();
        return ::testing::AssertionSuccess();
    }

    // Every file under the target's batch folders is a whole copy of the same-named source file.
    void ExpectWholeCopies(const CString& target, const CString& source) {
        for (const CString& file : FilesUnder(target)) {
            const CString name = FsPath(file).filename().native();
            EXPECT_EQ(ReadFile(Join(target, file)), ReadFile(Join(source, name))) << U8(file);
        }
    }

    GatedBoxes m_gate{m_log};
    CheckingProgress m_checking{m_log};
    std::thread m_starter;
};

// A whole run on the worker: the range first, one step and one status per file, and enabling
// the start button as the very last report.
TEST_F(WorkerTest, FullRunEnablesStartButtonLast) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("sub/b.txt")), "bb");
    WriteFile(Join(m_src, _T("c.txt")), "ccc");

    RunWorker(m_src, m_out);

    const std::vector<std::string> entries = m_log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "range 0 3");
    EXPECT_EQ(entries.back(), "enable 1");
    EXPECT_EQ(m_log.Count("enable "), 1u);
    EXPECT_EQ(m_log.Count("step"), 3u);
    EXPECT_EQ(StatusTexts().back(), "Spliting：100%");
    EXPECT_TRUE(m_startButton.Enabled());
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("b.txt"), _T("c.txt")}}}));
    EXPECT_FALSE(SplitWorkerRunning());
}

// A source that holds no file still runs the split: an empty data1, its record in file.txt, and
// the start button enabled.
TEST_F(WorkerTest, EmptySourceStillSplitsAndEnablesStart) {
    RunWorker(m_src, m_out);

    EXPECT_EQ(m_log.Entries(), (std::vector<std::string>{"range 0 0", "enable 1"}));
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("data1"), _T("file.txt")}));
    EXPECT_TRUE(Names(Join(m_out, _T("data1"))).empty());
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))), ExpectedManifest({{_T("data1"), {}}}));
}

// A stop raised before the worker gets going (as during collection): nothing is collected,
// nothing is reported, and nothing is made in the target, not even data1.
TEST_F(WorkerTest, StopBeforeAnyFileLeavesTargetUntouched) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("b.txt")), "b");
    PrepareRun(m_src, m_out);

    StopSplitWorker(Run());
    SplitThreadProc(&Run());  // the worker's whole run, on this thread

    EXPECT_TRUE(m_log.Entries().empty());
    EXPECT_TRUE(g_vecFiles.empty());
    EXPECT_TRUE(g_vecNotes.empty());
    EXPECT_FALSE(m_startButton.Enabled());
    EXPECT_EQ(Names(m_out), std::vector<CString>{}) << "the stopped run still created folders";
}

// A stop right after the start, on the real worker. Held as it starts until the stop has been
// raised, the worker does nothing: no report, no folder. Let go at once, it meets the stop wherever
// the scheduler lets it, perhaps only after its last file: whatever it reported before the stop
// returned, nothing follows, no temporary file stays, every copy made is whole, and file.txt is
// there only when the run got to write it, listing every file.
TEST_F(WorkerTest, StopRightAfterStartReportsNothingLater) {
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i) + _T(".bin")), 512, i);
    }
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held at its start" : "let go at once");
        const CString out = m_temp / (held ? _T("out-held") : _T("out-free"));
        MakeDirs(out);
        m_log.Clear();
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
        if (held) {
            SetWorkerStartHookForTesting([&] {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stopped; });
            });
        }
        PrepareRun(m_src, out);

        ASSERT_TRUE(StartSplitWorker(Run()));
        StopSplitWorker(Run());
        const std::vector<std::string> atStop = m_log.Entries();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        const bool ended = WorkerEnds();
        SetWorkerStartHookForTesting(nullptr);
        ASSERT_TRUE(ended);

        EXPECT_EQ(m_log.Entries(), atStop);
        EXPECT_FALSE(HasTemporaryFiles(out));
        ExpectWholeCopies(out, m_src);
        const CString manifest = Join(out, _T("file.txt"));
        if (held) {
            EXPECT_TRUE(atStop.empty());
            EXPECT_TRUE(Names(out).empty()) << "the stopped run still made something";
        } else if (Exists(manifest)) {
            const std::vector<CString> copied = Names(Join(out, _T("data1")));
            EXPECT_EQ(copied.size(), static_cast<size_t>(kFiles));
            EXPECT_EQ(ReadFile(manifest), ExpectedManifest({{_T("data1"), copied}}));
        }
        if (m_log.Count("enable ") != 0) {
            EXPECT_TRUE(Exists(manifest)) << "the run ended without its file.txt";
        }
    }
}

// A stop between small files, on one copy thread and on three, each then filling batch folders of
// its own: each thread may end the copy it is in, but no further copy starts, every file in place
// is whole, and nothing follows the stop: no report, no listing, no file.txt, no temporary file.
TEST_F(WorkerTest, StopBetweenFilesStartsNoFurtherCopy) {
    struct Case {
        int threads;
        int files;
        uint64_t size;  // 64 bytes: one batch folder; 4 KiB: three and some
        size_t statusesBeforeStop;
    };
    const Case cases[] = {{1, 1500, 64, 5}, {3, 3000, 4096, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " copy threads");
        const CString src = m_temp / (_T("src") + ToDecimal(c.threads));
        const CString out = m_temp / (_T("out") + ToDecimal(c.threads));
        for (int i = 0; i < c.files; ++i) {
            WriteSizedFile(Join(src, _T("f") + ToDecimal(i) + _T(".bin")), c.size, i);
        }
        MakeDirs(out);
        m_nCopyThreads = c.threads;
        PrepareRun(src, out);

        ASSERT_TRUE(StartSplitWorker(Run()));
        ASSERT_TRUE(WaitFor([&] { return m_log.Count("status ") >= c.statusesBeforeStop; }));
        StopSplitWorker(Run());
        const std::vector<std::string> atStop = m_log.Entries();
        ASSERT_TRUE(WorkerEnds());

        EXPECT_EQ(m_log.Entries(), atStop);
        const size_t shown = m_log.Count("status ");
        const size_t copied = FilesUnder(out).size();
        EXPECT_LT(shown, static_cast<size_t>(c.files)) << "the run ended before the stop";
        EXPECT_GE(copied, shown);
        EXPECT_LE(copied, shown + static_cast<size_t>(c.threads))
            << copied << " copies after " << shown << " statuses";
        EXPECT_FALSE(Exists(Join(out, _T("file.txt"))));
        EXPECT_TRUE(g_vecNotes.empty());
        EXPECT_FALSE(HasTemporaryFiles(out));
        ExpectWholeCopies(out, src);
    }
}

// A stop while a large file is being copied ends that copy at its next chunk: its temporary file
// goes, the same-named file an earlier run left stays as it was, the copy made before stays.
// (Under Wine the copy cannot be cancelled and ends whole, and is then thrown away the same way.)
TEST_F(WorkerTest, StopMidLargeFileRemovesItsTemporaryFile) {
    const CString data1 = Join(m_out, _T("data1"));
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteSparseFile(Join(m_src, _T("big.bin")), StoppedCopySize(1024 * kMiB));
    WriteFile(Join(data1, _T("big.bin")), "earlier");
    PrepareRun(m_src, m_out);

    ASSERT_TRUE(StartSplitWorker(Run()));
    // a.txt is in place first, so the temporary file seen after it is big.bin's.
    ASSERT_TRUE(WaitFor([&] {
        return Exists(Join(data1, _T("a.txt"))) && HoldsTemporaryFile(data1);
    })) << "no temporary file appeared while big.bin was copied";
    StopSplitWorker(Run());
    const std::vector<std::string> atStop = m_log.Entries();
    ASSERT_TRUE(WorkerEnds());

    EXPECT_EQ(m_log.Entries(), atStop);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"Spliting：50%"});
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(Names(data1), (std::vector<CString>{_T("a.txt"), _T("big.bin")}));
    EXPECT_EQ(ContentOrSize(Join(data1, _T("big.bin"))), "earlier");
    EXPECT_EQ(ReadFile(Join(data1, _T("a.txt"))), "a");
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_TRUE(g_vecNotes.empty());
}

// Failures on two copy threads: one box at a time, and while one is up no other thread starts a
// copy, as a run on one thread stands still in its box. Once both are dismissed the run ends as
// a run on one thread does.
TEST_F(WorkerTest, ErrorBoxesOfSeveralCopyThreadsComeOneAtATimeAndHoldTheRun) {
    constexpr int kThreads = 3;
    // Five files of 1 MiB fill a batch folder: b*.bin go into data2, c*.bin into data3, and the
    // d*.bin into data4 to data9.
    std::vector<CString> names;
    for (const TCHAR* group : {_T("a"), _T("b"), _T("c"), _T("d")}) {
        const int count = CString(group) == _T("d") ? 30 : 5;
        for (int i = 0; i < count; ++i) names.push_back(group + ToDecimal(10 + i) + _T(".bin"));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        WriteSizedFile(Join(m_src, names[i]), kMiB, static_cast<unsigned>(i));
    }
    // Folders in the way fail b12.bin's copy in data2 and c11.bin's in data3.
    MakeDirs(Join(m_out, _T("data2/b12.bin")));
    MakeDirs(Join(m_out, _T("data3/c11.bin")));
    m_boxes.HoldBoxes(true);
    m_nCopyThreads = kThreads;
    PrepareRun(m_src, m_out);
    // A thread whose last file is done ends rather than stands behind a box: the second box may
    // come up only after the other threads have copied all there was.
    std::atomic<int> ended{0};
    SetCopyThreadEndHookForTesting([&](bool) { ++ended; });
    struct HookReset {
        ~HookReset() { SetCopyThreadEndHookForTesting(nullptr); }
    } hookReset;

    ASSERT_TRUE(StartSplitWorker(Run()));
    for (size_t box = 1; box <= 2; ++box) {
        ASSERT_TRUE(WaitFor([&] { return Boxes().size() == box; }));
        const uint64_t doneAtBox = Run().counters.nFilesDone;
        // Every other thread comes to stand behind the box before its next file, or ends for
        // want of one, and only the copies under way when the box came up end meanwhile.
        ASSERT_TRUE(WaitFor(
            [&] { return ThreadsParkedBehindErrorBoxForTesting(Run()) + ended == kThreads - 1; }));
        EXPECT_LE(Run().counters.nFilesDone - doneAtBox, static_cast<uint64_t>(kThreads - 1));
        m_boxes.Release();
    }
    ASSERT_TRUE(WorkerEnds());

    EXPECT_EQ(m_boxes.MostUpAtOnce(), 1);
    std::vector<std::string> boxes = Boxes();
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"文件拆分失败 | " + U8(Join(m_src, _T("b12.bin"))),
                                        "文件拆分失败 | " + U8(Join(m_src, _T("c11.bin")))}));
    EXPECT_EQ(Run().counters.nFilesCopied, names.size() - 2);
    EXPECT_EQ(g_nBatch, 9);
    EXPECT_TRUE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_EQ(m_startButton.Enabled(), true);
}

// A stop while one copy thread waits in a box and the others wait for it: every thread ends, and
// nothing more is copied, listed or reported.
TEST_F(WorkerTest, StopInHeldErrorBoxEndsEveryCopyThread) {
    for (int i = 0; i < 20; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(10 + i) + _T(".bin")), kMiB, i);
    }
    MakeDirs(Join(m_out, _T("data2/f16.bin")));  // fails f16.bin's copy, the second of data2
    m_boxes.HoldBoxes(true);
    m_nCopyThreads = 3;
    PrepareRun(m_src, m_out);

    ASSERT_TRUE(StartSplitWorker(Run()));
    ASSERT_TRUE(m_boxes.WaitForBoxShown(kPatience));
    StopSplitWorker(Run());
    const std::vector<std::string> atStop = m_log.Entries();
    ASSERT_TRUE(WorkerEnds());

    EXPECT_FALSE(m_boxes.BoxUp());
    EXPECT_EQ(m_log.Entries(), atStop);
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_TRUE(g_vecNotes.empty());
}

// A stop while the worker waits in an error box dismisses the box and ends the worker; the files
// after the failed one are not copied and nothing more is reported.
TEST_F(WorkerTest, StopInHeldErrorBoxEndsWorker) {
    const CString data1 = Join(m_out, _T("data1"));
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("b.txt")), "b");
    WriteFile(Join(m_src, _T("c.txt")), "c");
    WriteFile(Join(data1, _T("b.txt/inside")), "x");  // a folder in the way fails b.txt's copy
    m_boxes.HoldBoxes(true);
    PrepareRun(m_src, m_out);

    ASSERT_TRUE(StartSplitWorker(Run()));
    ASSERT_TRUE(m_boxes.WaitForBoxShown(kPatience));
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"文件拆分失败 | " + U8(Join(m_src, _T("b.txt")))}));
    StopSplitWorker(Run());
    const std::vector<std::string> atStop = m_log.Entries();
    ASSERT_TRUE(WorkerEnds());

    EXPECT_FALSE(m_boxes.BoxUp());
    EXPECT_EQ(m_log.Entries(), atStop);
    EXPECT_EQ(FilesUnder(data1), (std::vector<CString>{_T("a.txt"), _T("b.txt/inside")}));
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// A start while the stopped worker has not ended yet waits for it: the new run reports only after
// the old worker has left its last step, the old worker reports nothing into the new run, and the
// new run's file.txt lists only its own batches.
TEST_F(WorkerTest, StartWaitsForStoppedWorkerStillEnding) {
    const CString firstOut = m_temp / _T("out1");
    WriteSparseFile(Join(m_src, _T("a.bin")), 3 * kMiB);
    WriteSparseFile(Join(m_src, _T("b.bin")), 3 * kMiB);
    WriteFile(Join(m_src, _T("c.bin")), "c");
    WriteFile(Join(firstOut, _T("data2/b.bin/inside")), "x");  // fails b.bin's copy in data2
    const CString secondSrc = m_temp / _T("src2");
    WriteFile(Join(secondSrc, _T("only.txt")), "only");
    SetErrorBoxHost(&m_gate);

    PrepareRun(m_src, firstOut);
    ASSERT_TRUE(StartSplitWorker(Run()));
    ASSERT_TRUE(m_gate.WaitUntilInside());
    StopSplitWorker(Run());

    m_log.Clear();
    SetWorkerStartHookForTesting([&] { m_log.Add("new worker starts"); });
    std::atomic<bool> starting{false};
    std::atomic<bool> started{false};
    m_starter = std::thread([&] {
        starting = true;
        PrepareStart(secondSrc, m_out);
        started = StartSplitWorker(Run());
    });
    // The gate opens once the start is on its way. The old worker cannot end while it is in the
    // box, so whenever the start gets to wait, the new worker starts only after the old worker's
    // last step.
    ASSERT_TRUE(WaitFor([&] { return starting.load(); }));
    m_log.Add("gate opened");
    m_gate.Open();
    m_starter.join();
    ASSERT_TRUE(started.load());
    ASSERT_TRUE(WorkerEnds());
    SetWorkerStartHookForTesting(nullptr);

    EXPECT_EQ(m_log.Entries(),
              (std::vector<std::string>{"gate opened", "gated box returned", "new worker starts",
                                        "range 0 1", "step", "status Spliting：100%", "enable 1"}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("only.txt")}}}));
    EXPECT_EQ(g_nBatch, 1);
    EXPECT_FALSE(Exists(Join(firstOut, _T("file.txt"))));
    EXPECT_FALSE(Exists(Join(firstOut, _T("data2/c.bin"))));
}

// A start right after a stop that met a large copy: the old worker is still in its last chunk,
// and the new run's first report comes only once the old copy's temporary file is gone.
TEST_F(WorkerTest, StartRightAfterStopMidCopyRunsAfterOldWorker) {
    const CString firstOut = m_temp / _T("out1");
    const CString firstData1 = Join(firstOut, _T("data1"));
    WriteSparseFile(Join(m_src, _T("big.bin")), StoppedCopySize(1024 * kMiB));
    MakeDirs(firstOut);
    const CString secondSrc = m_temp / _T("src2");
    WriteFile(Join(secondSrc, _T("only.txt")), "only");
    m_checking.Watch(firstData1);

    PrepareRun(m_src, firstOut);
    ASSERT_TRUE(StartSplitWorker(Run()));
    ASSERT_TRUE(WaitFor([&] { return HoldsTemporaryFile(firstData1); }));
    StopSplitWorker(Run());
    // As a front end does after a cancel, with the old worker possibly still in its last chunk.
    m_log.Clear();
    PrepareStart(secondSrc, m_out);
    g_pProgress = &m_checking;
    const bool started = StartSplitWorker(Run());
    ASSERT_TRUE(started);
    ASSERT_TRUE(WorkerEnds());
    g_pProgress = &m_progress;

    EXPECT_EQ(m_log.Entries(),
              (std::vector<std::string>{"range 0 1", "step", "status Spliting：100%", "enable 1"}));
    EXPECT_FALSE(HasTemporaryFiles(firstOut));
    EXPECT_TRUE(Names(firstData1).empty());
    EXPECT_FALSE(Exists(Join(firstOut, _T("file.txt"))));
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("only.txt")}}}));
}

// When no thread can be created the start reports failure and keeps no handle, also none of an
// earlier worker.
TEST_F(WorkerTest, FailedThreadCreationKeepsNoHandle) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    RunWorker(m_src, m_out);
    ASSERT_NE(g_hThread, nullptr);
    const CString secondOut = m_temp / _T("out2");
    MakeDirs(secondOut);
    m_log.Clear();
    PrepareStart(m_src, secondOut);

    FailWorkerThreadCreationForTesting(true);
    const bool started = StartSplitWorker(Run());
    FailWorkerThreadCreationForTesting(false);

    EXPECT_FALSE(started);
    EXPECT_EQ(g_hThread, nullptr);
    EXPECT_FALSE(SplitWorkerRunning());
    WaitSplitWorker();  // returns at once with no worker
    EXPECT_TRUE(m_log.Entries().empty());
    EXPECT_TRUE(Names(secondOut).empty());
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// The manifest is flushed outside the stop flag's lock: a stop while the flush is under way (held
// here by the hook) returns at once, and the run then publishes no file.txt and does not count
// as finished. A stop after the publishing mark would be too late; this one comes before it.
TEST_F(WorkerTest, StopReturnsWhileTheManifestFlushIsHeld) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    std::mutex mutex;
    std::condition_variable changed;
    bool inFlush = false;
    bool release = false;
    SetManifestFlushHookForTesting([&] {
        std::unique_lock<std::mutex> lock(mutex);
        inFlush = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    PrepareRun(m_src, m_out);
    ASSERT_TRUE(StartSplitWorker(Run()));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(kPatience),
                                     [&] { return inFlush; }));
    }
    // Stopped from another thread, so that a stop stuck behind the flush fails the test instead
    // of hanging it.
    std::atomic<bool> stopReturned{false};
    std::thread stopper([&] {
        StopSplitWorker(Run());
        stopReturned = true;
    });
    const bool returnedWhileHeld = WaitFor([&] { return stopReturned.load(); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    stopper.join();
    SetManifestFlushHookForTesting(nullptr);
    EXPECT_TRUE(returnedWhileHeld) << "the stop waited for the manifest's flush";
    ASSERT_TRUE(WorkerEnds());
    EXPECT_FALSE(Run().counters.bFinished);
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_FALSE(HoldsTemporaryFile(m_out));
    EXPECT_TRUE(Exists(Join(m_out, _T("data1/a.txt"))));
}

}  // namespace
}  // namespace testing_support
