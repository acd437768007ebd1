// The process entry on Windows: binds the window layer to the Windows API and runs the
// application object's InitInstance, then its ExitInstance, as the class library's entry does.
#include <windows.h>

#include "platform/win32/win32_backend.h"
#include "platform/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Without the backend the dialog cannot be created, which the start-up reports as it reports
    // any such failure.
    InstallWin32WindowBackend();

    CWinApp* app = AfxGetApp();
    if (app && app->InitInstance()) {
        // An application that keeps running after InitInstance lives in this loop; a dialog
        // program gives FALSE and never enters it.
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    if (app) app->ExitInstance();

    UninstallWin32WindowBackend();
    return 0;
}
