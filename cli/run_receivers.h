// The receivers of one run's reports on the command line: the job's status line, progress bar,
// error boxes and observer, each turned into messages.
#pragma once

#include <mutex>

#include "cli/messages.h"
#include "platform/cstring.h"
#include "platform/window.h"
#include "split/split_job.h"

// The status line: keeps the latest text for the progress line.
class StatusText : public CWnd {
  public:
    void SetWindowText(const CString& text) override;
    BOOL EnableWindow(BOOL) override { return FALSE; }
    CString Text();

  private:
    std::mutex m_mutex;
    CString m_text;
};

// The progress bar has no picture here: the counters of the run say more on a terminal.
class SilentProgress : public CProgressCtrl {
  public:
    void SetWindowText(const CString&) override {}
    BOOL EnableWindow(BOOL) override { return FALSE; }
    void SetRange(int, int) override {}
    int StepIt() override { return 0; }
    int SetPos(int) override { return 0; }
};

// What the run reports beyond its progress: a failure with the system's cause, a file or folder
// the walk left out and why, a copy made under another name.
class RunMessages : public CRunObserver {
  public:
    explicit RunMessages(Messages& messages) : m_messages(messages) {}
    void WaitForRoom() override { m_messages.AwaitRoom(); }
    void OnSkipped(const CString& path, const CString& cause) override;
    void OnFailure(FailureKind kind, const CString& path, const CString& text,
                   const CString& caption, const CString& cause, const FailedAt& at) override;
    void OnRenamed(const CString& source, const CString& name) override;

  private:
    Messages& m_messages;
};

// Error boxes become messages; the run goes on at once.
class ErrorLines : public CErrorBoxHost {
  public:
    explicit ErrorLines(Messages& messages) : m_messages(messages) {}
    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override;
    void ShowOwned(CWnd*, const CString& text, const CString& caption) override;

  private:
    void Show(const CString& text, const CString& caption);
    Messages& m_messages;
};

// The job's front-end pointers for one run: they point at this run's receivers (the status line,
// a bar that shows nothing, the error boxes and the observer's reports turned into messages) while
// it lasts and at nothing once it is over, so no report reaches a receiver that has gone.
class RunReceivers {
  public:
    // `run` hears of its failures, skips and renames through these receivers until they end.
    RunReceivers(Messages& messages, CSplitRun& run);
    ~RunReceivers();
    RunReceivers(const RunReceivers&) = delete;
    RunReceivers& operator=(const RunReceivers&) = delete;

    StatusText& Status() { return m_status; }

  private:
    CSplitRun& m_run;
    StatusText m_status;
    SilentProgress m_progress;
    ErrorLines m_errorLines;
    RunMessages m_runMessages;
};
