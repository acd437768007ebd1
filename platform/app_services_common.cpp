// The class library's start-up services that have nothing to do on either platform: the dialog
// holds only the system's (or the toolkit's) own controls, drawn in the desktop's style already.
#include "platform/window.h"

void AfxEnableControlContainer() {
    // No controls of other programs (ActiveX) are hosted, so no container is set up.
}

void ControlBarCleanUp() {
    // No control bars or toolbars were made, so none are released.
}

CShellManager::CShellManager() {
    // The folder picker asks the shell (or the toolkit) directly; no shell-aware controls exist
    // to be served.
}

CShellManager::~CShellManager() = default;

const CRuntimeClass CMFCVisualManagerWindows::classInfo = {"CMFCVisualManagerWindows"};

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass*) {
    // The version 6 common controls and the toolkit already draw every control in the desktop's
    // own style.
}
