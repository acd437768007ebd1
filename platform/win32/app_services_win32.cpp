// The class library's start-up services on Windows that are the system's own: restart
// registration and the debugger's trace output.
#include <windows.h>

#include "platform/window.h"

BOOL CWinApp::InitInstance() {
    // Restart only: no recovery callback, no restart flags, no command line of its own.
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        ::RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

void AfxTrace(const CString& text) { ::OutputDebugStringW(text.c_str()); }
