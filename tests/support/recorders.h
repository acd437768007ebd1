// Test support: recorders bound to the job's reporting operations, and a fixture that binds them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "split/split_job.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// Every reporting call, in the order the job made it, as text: "range 0 7", "step", "pos 0",
// "status Spliting：14%", "enable 1", "box 文件拆分失败 | /path".
class ReportLog {
  public:
    void Add(const std::string& entry);
    std::vector<std::string> Entries() const;
    // Only the entries that start with `prefix`.
    std::vector<std::string> EntriesStartingWith(const std::string& prefix) const;
    size_t Count(const std::string& prefix) const { return EntriesStartingWith(prefix).size(); }
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// The progress bar: records range, steps and positions, and keeps the position.
class RecordingProgress : public CProgressCtrl {
  public:
    explicit RecordingProgress(ReportLog& log) : m_log(log) {}
    void SetWindowText(const CString& text) override;
    BOOL EnableWindow(BOOL bEnable) override;
    void SetRange(int nLower, int nUpper) override;
    int StepIt() override;
    int SetPos(int nPos) override;
    int Position() const { return m_position; }
    int Upper() const { return m_upper; }

  private:
    ReportLog& m_log;
    int m_position = 0;
    int m_upper = 100;
};

// The status line or the start button: records texts and enabling.
class RecordingWindow : public CWnd {
  public:
    RecordingWindow(ReportLog& log, std::string prefix) : m_log(log), m_prefix(std::move(prefix)) {}
    void SetWindowText(const CString& text) override;
    BOOL EnableWindow(BOOL bEnable) override;
    CString Text() const;
    bool Enabled() const;

  private:
    ReportLog& m_log;
    std::string m_prefix;
    mutable std::mutex m_mutex;
    CString m_text;
    bool m_enabled = false;
};

// Error boxes: records each and, by default, dismisses it at once. In holding mode a box stays up
// until Release() or until the run's stop flag is raised, as a real box does.
class RecordingErrorBoxes : public CErrorBoxHost {
  public:
    explicit RecordingErrorBoxes(ReportLog& log) : m_log(log) {}
    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override;
    // Records "owned-box caption | text" (the owner is kept for OwnerOfLastOwnedBox()) and returns
    // as if the user had pressed OK.
    void ShowOwned(CWnd* owner, const CString& text, const CString& caption) override;
    CWnd* OwnerOfLastOwnedBox() const;

    void HoldBoxes(bool hold);
    // Blocks until a box is up (true) or `seconds` pass (false).
    bool WaitForBoxShown(double seconds);
    // Dismisses the box that is up, as the user's OK would.
    void Release();
    bool BoxUp() const;
    // The most boxes that were up at the same time.
    int MostUpAtOnce() const;

  private:
    ReportLog& m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_boxUp = false;
    std::atomic<bool> m_released{false};  // written under the held box's wake lock
    int m_upNow = 0;
    int m_mostUp = 0;
    CStopWake* m_wake = nullptr;  // the held box's, while one is up
    CWnd* m_lastOwner = nullptr;
};

// What a run tells an observing front end: "skipped PATH | CAUSE", "failure CAPTION | TEXT |
// CAUSE", "renamed SOURCE | NAME", in UTF-8.
class RecordingObserver : public CRunObserver {
  public:
    void OnSkipped(const CString& path, const CString& cause) override;
    void OnFailure(FailureKind kind, const CString& path, const CString& text,
                   const CString& caption, const CString& cause, const FailedAt& at) override;
    // The path each failure named, in the order they came.
    std::vector<std::string> FailurePaths() const;
    void OnRenamed(const CString& source, const CString& name) override;
    std::vector<std::string> Entries() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
    std::vector<std::string> m_failurePaths;
};

// Has the runs a fixture prepares report to `observer` for a scope, as the command line's runs
// do: `slot` is the fixture's (JobTest::m_pObserver).
class ObserverScope {
  public:
    ObserverScope(CRunObserver*& slot, CRunObserver& observer) : m_slot(slot) {
        m_slot = &observer;
    }
    ~ObserverScope() { m_slot = nullptr; }
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

  private:
    CRunObserver*& m_slot;
};

// Converts native text to UTF-8 for messages and comparisons.
std::string U8(const CString& text);

// Binds the recorders to the job's globals and puts the job into its start state; each test gets
// a temporary folder with "src" and "out" folders in it. Unbinds and waits for any worker at the
// end.
class JobTest : public ::testing::Test {
  protected:
    JobTest();
    ~JobTest() override;

    // The start state of a run with the given folders, as a start command makes it: the run made
    // by ResetSplitState() with m_nCopyThreads and m_pObserver, the bar at 0 and the start button
    // disabled. Run() is that run until the next.
    void PrepareRun(const CString& source, const CString& target);
    CSplitRun& Run() { return *m_run; }
    // Runs collect and split on this thread, as the worker would.
    void RunDirect(const CString& source, const CString& target);
    // Runs the real worker and waits for it to end.
    void RunWorker(const CString& source, const CString& target);

    // The status texts the job set, as UTF-8.
    std::vector<std::string> StatusTexts() const;
    // The error boxes shown, as "caption | text" in UTF-8.
    std::vector<std::string> Boxes() const;

    // The threads that copy the runs that PrepareRun() prepares: one, the order every other count
    // must give the same result as, unless a test sets more.
    int m_nCopyThreads = 1;
    // What the runs that PrepareRun() prepares report to besides the recorders; none by default.
    CRunObserver* m_pObserver = nullptr;
    std::unique_ptr<CSplitRun> m_run;

    TempDir m_temp;
    CString m_src;  // an existing empty folder "src"
    CString m_out;  // an existing empty folder "out"
    ReportLog m_log;
    RecordingProgress m_progress{m_log};
    RecordingWindow m_status{m_log, "status "};
    RecordingWindow m_startButton{m_log, "enable "};
    RecordingErrorBoxes m_boxes{m_log};
};

}  // namespace testing_support
