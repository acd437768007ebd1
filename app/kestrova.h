// The application object and its start-up.
#pragma once

#include "platform/window.h"

// Starts the process's one dialog modally and ends the process when it closes.
class CKestrovaApp : public CWinApp {
  public:
    CKestrovaApp();

    BOOL InitInstance() override;
};

extern CKestrovaApp theApp;
