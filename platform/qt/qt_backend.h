// Binds the window layer to Qt Widgets: the backend, the error boxes and the folder picker.
#pragma once

// Installs the Qt backend; needs a QApplication and runs on its thread, which becomes the UI
// thread. Returns false when no QApplication exists.
bool InstallQtWindowBackend();
// Unbinds it again (before the QApplication goes).
void UninstallQtWindowBackend();
