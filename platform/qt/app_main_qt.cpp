// The process entry on Linux: makes the Qt application, binds the window layer to it and runs
// the application object's InitInstance, as the class library's entry point does on Windows.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/qt/qt_backend.h"
#include "platform/window.h"

namespace {

bool DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> application;
    if (DisplayAvailable()) {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kestrova"));
        QApplication::setDesktopFileName(QStringLiteral("kestrova"));
        InstallQtWindowBackend();
    } else {
        // Qt would abort without a display; the dialog then cannot be created and the start-up
        // reports that as it reports any such failure.
        std::fputs(
            "kestrova: no display; run it in a desktop session or under xvfb-run, or use "
            "kestrova-split from a terminal\n",
            stderr);
    }

    CWinApp* app = AfxGetApp();
    if (app && app->InitInstance() && application) QApplication::exec();
    if (app) app->ExitInstance();

    UninstallQtWindowBackend();
    return 0;
}
