#include "ui/main_dialog.h"

#include "settings/folder_settings.h"
#include "split/split_job.h"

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

HCURSOR CKestrovaDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CKestrovaDlg::OnBnClickedStart() {
    // A stopped worker may still be finishing its last chunk: the shared state is reset only once
    // it has ended.
    ResetSplitState();
    m_progress.SetPos(0);

    CString strSrcPath, strDesPath;
    GetDlgItemText(IDC_SRC_PATH, strSrcPath);
    GetDlgItemText(IDC_DES_PATH, strDesPath);

    if (strSrcPath.empty() || ProbePath(strSrcPath) == PATH_NONE) {
        ErrorMessageBox(this, _T("源文件路径不存在"), _T("错误"));
        return;
    }
    if (strDesPath.empty() || ProbePath(strDesPath) == PATH_NONE) {
        ErrorMessageBox(this, _T("目标文件路径不存在"), _T("错误"));
        return;
    }

    SaveFolderSettings(strSrcPath, strDesPath);

    CWnd* pStartBtn = GetDlgItem(IDC_START);
    if (pStartBtn) pStartBtn->EnableWindow(FALSE);
    g_folders.g_strSrcPath = strSrcPath;
    g_folders.g_strDesPath = strDesPath;
    g_pStartBtn = pStartBtn;

    if (!StartSplitWorker()) {
        // Without a worker nothing would enable the button again: say so and give it back.
        ErrorMessageBox(this, _T("拆分线程启动失败"), _T("错误"));
        if (pStartBtn) pStartBtn->EnableWindow(TRUE);
    }
}

void CKestrovaDlg::OnBnClickedStop() {
    // The run is stopped before the bar and the status line are reset, so nothing it reports
    // afterwards can undo the reset.
    if (g_hThread) StopRun();
    m_progress.SetPos(0);
    if (g_pStateText) g_pStateText->SetWindowText(_T("Spliting："));
    if (g_hThread && g_pStartBtn) g_pStartBtn->EnableWindow(TRUE);
}

void CKestrovaDlg::OnClose() {
    EndWorker();
    CDialogEx::OnClose();
}

void CKestrovaDlg::OnCancel() {
    EndWorker();
    CDialogEx::OnCancel();
}

void CKestrovaDlg::StopRun() {
    StopSplitWorker();
    if (CErrorBoxHost* host = GetErrorBoxHost()) host->DismissOwnerless();
}

void CKestrovaDlg::EndWorker() {
    if (!g_hThread) return;
    StopRun();
    // The controls the worker reports to end with the dialog, so it must be gone first. It never
    // waits on this thread once stopped, so this wait is short.
    WaitSplitWorker();
}

void CKestrovaDlg::OnBnClickedBrowseSrc() { BrowseInto(IDC_SRC_PATH, _T("请选择源文件目录：")); }

void CKestrovaDlg::OnBnClickedBrowseDes() { BrowseInto(IDC_DES_PATH, _T("请选择目标文件目录：")); }

void CKestrovaDlg::BrowseInto(int nBoxID, const CString& strTitle) {
    CFolderPicker* picker = GetFolderPicker();
    CString szPath;
    if (picker && picker->PickFolder(this, strTitle, szPath)) SetDlgItemText(nBoxID, szPath);
}
