// Test support for the dialog: runs it modally and drives it from inside its modal loop with the
// user's means (mouse clicks, keys, typing), so a click on a blocked window does not count.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "platform/window.h"

namespace testing_support {

class DialogDriver {
  public:
    explicit DialogDriver(CDialogEx& dialog) : m_dialog(dialog) {}

    QWidget* Window() const;
    QWidget* Control(int nID) const;

    // A left click in the middle of the control, through the window system.
    void Click(int nID);
    // Replaces the text of an edit box as a user typing it would.
    void Type(int nID, const std::string& utf8);
    std::string Text(int nID) const;
    bool Enabled(int nID) const;
    int ProgressValue() const;
    int ProgressMaximum() const;
    void PressKey(int qtKey);
    // The title bar's close button.
    void CloseWindow();
    // Lets the event loop run until `done` holds or `seconds` pass; gives whether it held.
    bool WaitUntil(const std::function<bool()>& done, double seconds = 30);
    // Lets the event loop run for a while (for "nothing happens" checks).
    void Pump(int milliseconds);
    // Saves what the window shows to a PNG.
    bool Grab(const std::string& path) const;

  private:
    CDialogEx& m_dialog;
};

// Runs the dialog modally; `script` runs inside its modal loop once it is shown. Gives DoModal's
// result. A script that leaves the dialog open has it closed by Escape afterwards.
INT_PTR RunDialog(CDialogEx& dialog, const std::function<void(DialogDriver&)>& script);

}  // namespace testing_support
