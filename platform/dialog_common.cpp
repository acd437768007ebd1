// The dialog and the application object: their portable half. The toolkit builds the windows
// and runs the modal loop through the CWindowBackend.
#include "platform/window.h"
#include "platform/window_backend.h"

namespace {
CWinApp* g_pApp = nullptr;
}

// ---- Dialogs ------------------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    CWnd* current = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (!current || current == &rControl) return;
    rControl.Attach(current->GetSafeHwnd(), nIDC);
    pDX->m_pDlgWnd->AddChild(&rControl);
}

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialogEx::~CDialogEx() = default;

INT_PTR CDialogEx::DoModal() {
    CWindowBackend* backend = GetWindowBackend();
    const INT_PTR result = backend ? backend->RunModal(*this, m_nIDTemplate) : -1;
    // The window is gone: the class library clears the main window that referred to it.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    return result;
}

void CDialogEx::EndDialog(int nResult) {
    if (CWindowBackend* backend = GetWindowBackend()) backend->EndModal(*this, nResult);
}

UINT_PTR CDialogEx::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    CWindowBackend* backend = GetWindowBackend();
    void* native = GetSafeHwnd();
    return backend && native && backend->SetTimer(native, nIDEvent, nElapse) ? nIDEvent : 0;
}

BOOL CDialogEx::KillTimer(UINT_PTR nIDEvent) {
    CWindowBackend* backend = GetWindowBackend();
    void* native = GetSafeHwnd();
    if (!backend || !native) return FALSE;
    backend->KillTimer(native, nIDEvent);
    return TRUE;
}

BOOL CDialogEx::InitFromBackend() { return OnInitDialog(); }

BOOL CDialogEx::OnInitDialog() {
    CDataExchange dx(this);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

void CDialogEx::OnOK() { EndDialog(IDOK); }

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialogEx::SendMessage(UINT message, UINT nCode, UINT nID) {
    LRESULT result = 0;
    if (OnWndMsg(message, nCode, nID, &result)) return result;
    return DefWindowProc(message, nCode, nID);
}

const AFX_MSGMAP* CDialogEx::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP* CDialogEx::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

bool CDialogEx::OnWndMsg(UINT message, UINT nCode, UINT nID, LRESULT* pResult) {
    return DispatchThroughMap(message, nCode, nID, pResult);
}

LRESULT CDialogEx::DefWindowProc(UINT message, UINT nCode, UINT nID) {
    // The dialog manager: close becomes the cancel command, and the two standard commands end the
    // dialog through OnOK and OnCancel.
    if (message == WM_CLOSE) return SendMessage(WM_COMMAND, BN_CLICKED, IDCANCEL);
    if (message == WM_COMMAND && nID == IDCANCEL) OnCancel();
    if (message == WM_COMMAND && nID == IDOK) OnOK();
    (void)nCode;
    return 0;
}

void CDialogEx::OnPaint() {
    // The toolkit paints the dialog and its controls itself.
}

void CDialogEx::OnClose() { DefWindowProc(WM_CLOSE, 0, 0); }

// ---- The application ----------------------------------------------------------------------------

CWinApp::CWinApp(const TCHAR* lpszAppName) : m_pszAppName(lpszAppName) { g_pApp = this; }

CWinApp::~CWinApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

int CWinApp::ExitInstance() { return 0; }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    CWindowBackend* backend = GetWindowBackend();
    return backend ? backend->LoadIcon(nIDResource) : nullptr;
}

void CWinApp::SetRegistryKey(const TCHAR*) {
    // The program keeps its settings in its settings file, never where this key would point.
}

CWinApp* AfxGetApp() { return g_pApp; }

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    return app && AfxIsUiThread() ? app->m_pMainWnd : nullptr;
}
