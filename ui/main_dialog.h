// The main dialog: the two folder boxes, the status line, the progress bar and the commands.
#pragma once

#include "app/resource.h"
#include "platform/window.h"
#include "ui/status_line.h"

// The program's only window: builds on the template IDD_KESTROVA_DIALOG, hands its progress bar
// and status line to the split job, and runs the start, cancel, close and browse commands.
class CKestrovaDlg : public CDialogEx {
  public:
    explicit CKestrovaDlg(CWnd* pParent = nullptr);
    ~CKestrovaDlg() override;

    enum { IDD = IDD_KESTROVA_DIALOG };

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Escape: the base ends the dialog; a running worker is ended first, as close does.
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

    DECLARE_MESSAGE_MAP()

  private:
    // Stops the current run and takes down an error box it waits in; does not wait for it.
    void StopRun();
    // Ends the worker started since the dialog opened, if it is still running, and waits for it.
    void EndWorker();
    // The browse commands: the picker with `strTitle`, its folder into the box `nBoxID`.
    void BrowseInto(int nBoxID, const CString& strTitle);
    // Takes file drops, and gives screen readers what the template does not: the bar announced
    // with the status line, the browse buttons told apart.
    void SetUpDropsAndScreenReaders();

    HICON m_hIcon;
    CProgressCtrl m_progress;
    CStatusLine m_state;
};
