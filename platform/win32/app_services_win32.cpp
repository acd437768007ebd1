// The class library's start-up services on Windows: restart registration and the trace output
// are the system's own; the rest stand in for class library parts this program does not use.
#include <windows.h>

#include "platform/window.h"

BOOL CWinApp::InitInstance() {
    // Restart only: no recovery callback, no restart flags, no command line of its own.
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        ::RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

void AfxEnableControlContainer() {
    // The dialog holds only system controls, no ActiveX ones, so no container is set up.
}

void ControlBarCleanUp() {
    // No control bars or toolbars were made, so none are released.
}

CShellManager::CShellManager() {
    // The folder picker calls the shell directly; there are no shell-aware controls to serve.
}

CShellManager::~CShellManager() = default;

const CRuntimeClass CMFCVisualManagerWindows::classInfo = {"CMFCVisualManagerWindows"};

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass*) {
    // Only system controls are used, and the version 6 common controls already draw them in the
    // system's theme.
}

void AfxTrace(const CString& text) { ::OutputDebugStringW(text.c_str()); }
