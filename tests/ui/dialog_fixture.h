// Test support for the dialog tests: a settings folder of the test's own, recorded error boxes, a
// fake folder picker, and the dialog run modally with a driver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "split/split_job.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_driver.h"
#include "ui/main_dialog.h"

namespace testing_support {

// Answers the browse commands with a prepared folder, or as a cancelled picker; records titles.
class FakeFolderPicker : public CFolderPicker {
  public:
    bool PickFolder(CWnd* owner, const CString& title, CString& path) override {
        m_titles.push_back(ToUtf8(title));
        m_owner = owner;
        if (!m_answer) return false;
        path = *m_answer;
        return true;
    }
    void Answer(const CString& folder) { m_answer = std::make_unique<CString>(folder); }
    void Cancel() { m_answer.reset(); }

    std::vector<std::string> m_titles;
    CWnd* m_owner = nullptr;

  private:
    std::unique_ptr<CString> m_answer;
};

// Holds every worker at its end (after its last report, before it lets go of the target) until
// Open(), so a test can act while a stopped worker is still ending. A worker held past a safety
// limit is let go and the hold counted as overrun: a window that waits for the worker then fails
// its test instead of hanging it.
class WorkerEndGate {
  public:
    WorkerEndGate();
    // Opens the gate, waits for the worker and takes the hook away.
    ~WorkerEndGate();
    WorkerEndGate(const WorkerEndGate&) = delete;
    WorkerEndGate& operator=(const WorkerEndGate&) = delete;

    void Open();
    // How many workers have reached the gate.
    int Reached() const;
    bool Overrun() const;

  private:
    void Pass();

    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_reached = 0;
    bool m_overrun = false;
};

// The main dialog, counting how often its timer handler has run: a test lets the dialog's look-out
// for the end of a worker run a number of times instead of waiting a while.
class TimerCountingDialog : public CKestrovaDlg {
  public:
    int TimerRuns() const { return m_timerRuns.load(); }

  protected:
    void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

  private:
    std::atomic<int> m_timerRuns{0};
};

// The dialog run modally with a settings file, recorded boxes and a picker of the test's own.
class DialogTest : public ::testing::Test {
  protected:
    DialogTest();
    ~DialogTest() override;

    // Runs the dialog with `script` inside its modal loop; gives DoModal's result.
    INT_PTR Run(const std::function<void(DialogDriver&)>& script);

    // Writes the settings file as an earlier accepted start would have left it.
    void Remember(const std::string& source, const std::string& target);
    CString IniPath() const;
    bool IniExists() const;
    std::string IniText() const;

    // Waits for the worker's end and for its last reports to reach the dialog.
    bool WaitForRunEnd(DialogDriver& d);
    // Lets the dialog's timer, which looks for the end of a worker that a start or the dialog's
    // end waits for, run `count` more times, the dialog serving its messages meanwhile; false when
    // it did not within the safety limit.
    bool WaitForTimerRuns(DialogDriver& d, int count);
    // The error boxes shown, as "caption | text"; owned ones as "owned-box caption | text".
    std::vector<std::string> Boxes() const;

    // Twenty small files and then a large one, so that a run stays busy long enough to act during
    // it; WaitForSlowCopy() waits until the small ones are done and the large one is next or
    // being copied.
    static void BuildSlowSource(const CString& src);
    static bool WaitForSlowCopy(DialogDriver& d);
    static constexpr int kSlowSourceFiles = 21;

    TempDir m_temp;
    CString m_src;
    CString m_out;
    CString m_iniPath;
    ReportLog m_log;
    RecordingErrorBoxes m_boxes{m_log};
    FakeFolderPicker m_picker;
    CWinApp m_app;
    // The dialog that Run() runs, while it runs.
    TimerCountingDialog* m_dialog = nullptr;
    // The window layer's own boxes and picker, bound again when the test ends.
    CErrorBoxHost* m_realBoxes;
    CFolderPicker* m_realPicker;
};

}  // namespace testing_support
