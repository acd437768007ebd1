// The dialog tests' entry: a Qt application on the offscreen platform (no display needed) with the
// window layer bound to it, then every test on this thread, which is the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/qt/qt_backend.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    InstallQtWindowBackend();
    const int result = RUN_ALL_TESTS();
    UninstallQtWindowBackend();
    return result;
}
