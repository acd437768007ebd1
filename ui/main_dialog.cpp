#include "ui/main_dialog.h"

#include "settings/folder_settings.h"
#include "split/split_job.h"

namespace {

// The timer that looks for the end of a worker that a start or the dialog's end waits for, and
// how often: often enough that the wait is not noticed, rarely enough to cost nothing.
constexpr UINT_PTR kWorkerEndTimer = 1;
constexpr UINT kWorkerEndPollMs = 20;

}  // namespace

CKestrovaDlg::CKestrovaDlg(CWnd* pParent) : CDialogEx(IDD_KESTROVA_DIALOG, pParent) {
    CWinApp* app = AfxGetApp();
    m_hIcon = app ? app->LoadIcon(IDR_MAINFRAME) : nullptr;
}

CKestrovaDlg::~CKestrovaDlg() = default;

void CKestrovaDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_STATE, m_state);
}

BEGIN_MESSAGE_MAP(CKestrovaDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_START, &CKestrovaDlg::OnBnClickedStart)
ON_BN_CLICKED(IDC_STOP, &CKestrovaDlg::OnBnClickedStop)
ON_WM_CLOSE()
ON_BN_CLICKED(IDC_BROWSE_SRC, &CKestrovaDlg::OnBnClickedBrowseSrc)
ON_BN_CLICKED(IDC_BROWSE_DES, &CKestrovaDlg::OnBnClickedBrowseDes)
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CKestrovaDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    g_nBatch = 1;
    g_pProgress = &m_progress;
    g_pStateText = GetDlgItem(IDC_STATE);
    if (g_pStateText) g_pStateText->SetWindowText(_T("Spliting："));

    const FolderSettings folders = LoadFolderSettings();
    SetDlgItemText(IDC_SRC_PATH, folders.strSrcPath);
    SetDlgItemText(IDC_DES_PATH, folders.strDesPath);
    SetUpDropsAndScreenReaders();
    return TRUE;
}

void CKestrovaDlg::OnPaint() {
    if (IsIconic()) {
        // A minimised window shows only the icon, centred; the toolkit draws it on Linux.
        return;
    }
    CDialogEx::OnPaint();
}

SplitFigures CKestrovaDlg::LastRunFigures() const {
    return m_run.pRun ? Snapshot(m_run.pRun->counters) : SplitFigures();
}

HCURSOR CKestrovaDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CKestrovaDlg::OnBnClickedStart() {
    if (m_bEndPending || m_bStartPending) return;
    CString strSrcPath, strDesPath;
    GetDlgItemText(IDC_SRC_PATH, strSrcPath);
    GetDlgItemText(IDC_DES_PATH, strDesPath);
    if (SplitWorkerRunning()) {
        // A stopped worker may still be finishing its last chunk, and it holds the shared state
        // and the target until it ends. The start waits for that without holding up the window,
        // with the folders of this click: what is typed meanwhile is for the next start.
        if (CWnd* pStartBtn = GetDlgItem(IDC_START)) pStartBtn->EnableWindow(FALSE);
        m_bStartPending = true;
        m_strPendingSrc = strSrcPath;
        m_strPendingDes = strDesPath;
        AwaitWorkerEnd();
        return;
    }
    StartWith(strSrcPath, strDesPath);
}

void CKestrovaDlg::StartWith(const CString& strSrcPath, const CString& strDesPath) {
    // No worker runs, so this returns at once.
    m_run.pRun = ResetSplitState(strSrcPath, strDesPath);
    CSplitRun& run = *m_run.pRun;
    m_progress.SetPos(0);

    CWnd* pStartBtn = GetDlgItem(IDC_START);
    // A refused start leaves the button usable, also after a start that waited for a worker.
    auto refuse = [&](const CString& strText) {
        ErrorMessageBox(this, strText, _T("错误"));
        if (pStartBtn) pStartBtn->EnableWindow(TRUE);
    };
    // One folder at a time, the source first, as the command line checks them: a file given as
    // either would run to an empty or a failed result that looks finished.
    const int nSrcKind = strSrcPath.empty() ? PATH_NONE : ProbePath(strSrcPath);
    if (nSrcKind != PATH_DIR) {
        refuse(nSrcKind == PATH_NONE ? _T("源文件路径不存在") : _T("源文件路径不是文件夹"));
        return;
    }
    const int nDesKind = strDesPath.empty() ? PATH_NONE : ProbePath(strDesPath);
    if (nDesKind != PATH_DIR) {
        refuse(nDesKind == PATH_NONE ? _T("目标文件路径不存在") : _T("目标文件路径不是文件夹"));
        return;
    }
    switch (AcquireSplitTarget(run)) {
        case TargetClaim::kTaken:
            break;
        case TargetClaim::kInUse:
            refuse(_T("目标文件路径正被另一个拆分使用"));
            return;
        case TargetClaim::kUnusable:
            refuse(_T("目标文件路径无法使用"));
            return;
    }

    SaveFolderSettings(strSrcPath, strDesPath);

    if (pStartBtn) pStartBtn->EnableWindow(FALSE);
    g_pStartBtn = pStartBtn;

    if (!StartSplitWorker(run)) {
        // Without a worker nothing would enable the button again: say so and give it back.
        refuse(_T("拆分线程启动失败"));
    }
}

void CKestrovaDlg::OnBnClickedStop() {
    // The run is stopped before the bar and the status line are reset, so nothing it reports
    // afterwards can undo the reset.
    if (g_hThread) StopRun();
    // A start that waits for the stopped worker is cancelled with it.
    m_bStartPending = false;
    m_progress.SetPos(0);
    if (g_pStateText) g_pStateText->SetWindowText(_T("Spliting："));
    if (g_hThread && g_pStartBtn) g_pStartBtn->EnableWindow(TRUE);
}

void CKestrovaDlg::OnClose() {
    if (ReadyToEnd()) CDialogEx::OnClose();
}

void CKestrovaDlg::OnCancel() {
    if (ReadyToEnd()) CDialogEx::OnCancel();
}

void CKestrovaDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kWorkerEndTimer || SplitWorkerRunning()) return;
    KillTimer(kWorkerEndTimer);
    if (m_bEndPending) {
        CDialogEx::OnCancel();
        return;
    }
    if (m_bStartPending) {
        m_bStartPending = false;
        StartWith(m_strPendingSrc, m_strPendingDes);
    }
}

void CKestrovaDlg::StopRun() {
    if (m_run.pRun) StopSplitWorker(*m_run.pRun);
    if (CErrorBoxHost* host = GetErrorBoxHost()) host->DismissOwnerless();
}

bool CKestrovaDlg::ReadyToEnd() {
    if (m_bEndPending) return false;
    m_bStartPending = false;
    if (!g_hThread) return true;
    StopRun();
    if (!SplitWorkerRunning()) return true;
    // A stopped worker ends at its next check, but a copy that ignores the stop (Wine's) ends
    // only with its file: the user sees the window go at once.
    ShowWindow(SW_HIDE);
    m_bEndPending = true;
    AwaitWorkerEnd();
    return false;
}

void CKestrovaDlg::AwaitWorkerEnd() {
    if (SetTimer(kWorkerEndTimer, kWorkerEndPollMs)) return;
    // A window layer without timers: the end is waited for here.
    WaitSplitWorker();
    OnTimer(kWorkerEndTimer);
}

void CKestrovaDlg::OnBnClickedBrowseSrc() { BrowseInto(IDC_SRC_PATH, _T("请选择源文件目录：")); }

void CKestrovaDlg::OnBnClickedBrowseDes() { BrowseInto(IDC_DES_PATH, _T("请选择目标文件目录：")); }

void CKestrovaDlg::BrowseInto(int nBoxID, const CString& strTitle) {
    CFolderPicker* picker = GetFolderPicker();
    CString szPath;
    if (picker && picker->PickFolder(this, strTitle, szPath)) SetDlgItemText(nBoxID, szPath);
}
