// The main dialog: the two folder boxes, the status line, the progress bar and the commands.
#pragma once

#include <memory>

#include "platform/window.h"
#include "split/split_job.h"
#include "ui/resource.h"
#include "ui/status_line.h"

// The program's only window: builds on the template IDD_KESTROVA_DIALOG, hands its progress bar
// and status line to the split job, and runs the start, cancel, close and browse commands.
class CKestrovaDlg : public CDialogEx {
  public:
    explicit CKestrovaDlg(CWnd* pParent = nullptr);
    ~CKestrovaDlg() override;

    enum { IDD = IDD_KESTROVA_DIALOG };

    // The figures of the run started last, all 0 before the first; read once its worker has ended.
    SplitFigures LastRunFigures() const;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Escape: the base ends the dialog, once a running worker has been stopped and has ended, as
    // for close.
    void OnCancel() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnClose();
    void OnBnClickedBrowseSrc();
    void OnBnClickedBrowseDes();
    // A folder or file dropped from the file manager: its folder into the box it landed on.
    void OnDropFiles(const std::vector<CString>& paths, int nCtrlID) override;
    // The look-out for the end of a worker that a start or the dialog's end waits for.
    void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

  private:
    // The start with the folders the start command read, once no worker runs any more: the
    // checks, the target's lock, the settings and the new worker.
    void StartWith(const CString& strSrcPath, const CString& strDesPath);
    // Stops the current run and takes down an error box it waits in; does not wait for it.
    void StopRun();
    // Close and Escape: stops the run; true when the dialog may end now. While the stopped worker
    // is still ending, the window hides and the dialog ends once the worker has ended: the
    // controls it reports to go with the dialog, and the UI thread never waits for it.
    bool ReadyToEnd();
    // Has OnTimer look for the worker's end until it comes.
    void AwaitWorkerEnd();
    // The browse commands: the picker with `strTitle`, its folder into the box `nBoxID`.
    void BrowseInto(int nBoxID, const CString& strTitle);
    // Takes file drops, and gives screen readers what the template does not: the bar announced
    // with the status line, the browse buttons told apart.
    void SetUpDropsAndScreenReaders();

    HICON m_hIcon;
    CProgressCtrl m_progress;
    CStatusLine m_state;
    // What waits for the end of a worker that is still ending: the dialog's end, or a start with
    // the folders that were in the boxes at its click.
    bool m_bEndPending = false;
    bool m_bStartPending = false;
    CString m_strPendingSrc;
    CString m_strPendingDes;

    // The run started last, kept until the next start replaces it: its worker may still be ending
    // after a stop. The worker is waited for before the run goes with the dialog.
    struct RunHolder {
        ~RunHolder() {
            if (pRun) WaitSplitWorker();
        }
        std::unique_ptr<CSplitRun> pRun;
    } m_run;
};
