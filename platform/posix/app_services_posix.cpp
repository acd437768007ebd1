// The class library's start-up services on Linux, where most of them have nothing to do.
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

void AfxEnableControlContainer() {
    // No embedded controls of other programs are hosted.
}

void ControlBarCleanUp() {
    // No control bars were made, so none are released.
}

CShellManager::CShellManager() {
    // The folder picker comes from the toolkit; there is no shell namespace to prepare.
}

CShellManager::~CShellManager() = default;

const CRuntimeClass CMFCVisualManagerWindows::classInfo = {"CMFCVisualManagerWindows"};

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass*) {
    // The toolkit draws every control in the desktop's own style already.
}

void AfxTrace(const CString& text) {
    // No debugger output channel exists: traces go to stderr.
    const std::string line = ToUtf8(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
