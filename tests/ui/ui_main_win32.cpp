// The dialog tests' entry on Windows: the window layer bound to the Windows API on this thread,
// which runs every dialog; the tests' drivers act from threads of their own.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>

#include "platform/win32/win32_backend.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The progress bar's window class, as the program's start-up registers it.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    if (!InstallWin32WindowBackend()) return 1;
    const int result = RUN_ALL_TESTS();
    UninstallWin32WindowBackend();
    return result;
}
