// The class library's start-up services on Linux that differ from Windows.
#include <cstdio>

#include "platform/window.h"

BOOL CWinApp::InitInstance() {
    // Restart registration has no counterpart here: no session manager restarts a dialog program.
    return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) {
    // The toolkit's controls need no registration.
    return TRUE;
}

void AfxTrace(const CString& text) {
    // No debugger output channel exists: traces go to stderr.
    const std::string line = ToUtf8(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
