// The class library's start-up services on Linux that differ from Windows.
#include "platform/window.h"

BOOL CWinApp::InitInstance() {
    // Restart registration has no counterpart here: no session manager restarts a dialog program.
    return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) {
    // The toolkit's controls need no registration.
    return TRUE;
}
