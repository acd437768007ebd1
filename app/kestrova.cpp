/*
 * Constructs the one application object at static initialization; MFC then calls InitInstance(),
 * which runs the whole program as a modal dialog between setting up and taking down the shell
 * manager and control bars.
 */
#include "app/kestrova.h"

#include <memory>

#include "ui/main_dialog.h"

CKestrovaApp::CKestrovaApp() : CWinApp(nullptr) {
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CKestrovaApp theApp;

BOOL CKestrovaApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    // Held across DoModal() for MFC shell controls, and released by hand before
    // ControlBarCleanUp().
    auto pShellManager = std::make_unique<CShellManager>();

    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));

    SetRegistryKey(_T("应用程序向导生成的本地应用程序"));

    CKestrovaDlg dlg;
    m_pMainWnd = &dlg;
    const INT_PTR nResponse = dlg.DoModal();
    if (nResponse == -1) {
        AfxTrace(_T("警告: 对话框创建失败，应用程序将意外终止。\n"));
        AfxTrace(
            _T("警告: 如果您在对话框上使用 MFC 控件，则无法 #define ")
            _T("_AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n"));
    }
    // The dialog ends with this function: the main window must not outlive it.
    m_pMainWnd = nullptr;

    pShellManager.reset();

    ControlBarCleanUp();

    // FALSE makes MFC exit without entering its message loop.
    return FALSE;
}
