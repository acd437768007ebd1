// Test support for the dialog: runs it modally and drives it with the user's means (clicks, keys,
// typing), so a click on a blocked window does not count. One implementation per window layer:
// on Qt the script runs inside the modal loop; on Windows it runs on a driver thread while the
// test's thread runs the dialog, and every action is carried out between two messages of the
// dialog's loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace testing_support {

class DialogDriver {
  public:
    explicit DialogDriver(CDialogEx& dialog) : m_dialog(dialog) {}

    // The native windows (a QWidget* or an HWND), for checks of one window layer.
    void* Window() const;
    void* Control(int nID) const;

    // A click in the middle of the control as the window system delivers it; returns once the
    // click's handler has returned. Nothing happens when the control or its window is disabled.
    void Click(int nID);
    // Replaces the text of an edit box as a user typing it would.
    void Type(int nID, const std::string& utf8);
    std::string Text(int nID) const;
    bool Enabled(int nID) const;
    int ProgressValue() const;
    int ProgressMaximum() const;
    // The id of the control with the keyboard focus; 0 when no control of the dialog has it.
    int FocusedControl() const;
    void PressEscape();
    void PressEnter();
    // Tab, which moves the focus to the next tab stop, and Space, which presses the focused button.
    void PressTab();
    void PressSpace();
    // Files dragged from the file manager and dropped on the middle of the control (0: a spot of
    // the dialog where no control stands), delivered as the window system delivers a drop; returns
    // once the drop has been handled.
    void DropFiles(int nID, const std::vector<CString>& paths);
    // The title bar's close button.
    void CloseWindow();
    // Whether the dialog's window is shown.
    bool WindowVisible() const;
    // Whether the dialog has ended (EndDialog has run); its window may not be gone yet.
    bool Ended() const { return m_ended.load(); }
    // Waits until `done` holds or `seconds` pass, the dialog serving its messages meanwhile;
    // gives whether it held.
    bool WaitUntil(const std::function<bool()>& done, double seconds = 30);
    // Waits until everything other threads have recorded for the dialog's controls so far is
    // shown, the dialog serving its messages meanwhile: a marker title recorded afterwards from
    // another thread comes out in the same flush as what was recorded before it, or in a later
    // one. The title is put back the same way. False when the marker did not show within the
    // safety limit.
    bool WaitForRecordedStateShown();
    // Error boxes of this process that are up, the dialog itself left out.
    int VisibleErrorBoxes() const;

  private:
    friend INT_PTR RunDialog(CDialogEx& dialog, const std::function<void(DialogDriver&)>& script);

    CDialogEx& m_dialog;
    std::atomic<bool> m_ended{false};
    // How many marker titles WaitForRecordedStateShown has used, so each is new.
    int m_markers = 0;
};

// Runs the dialog modally; `script` runs once it is shown. Gives DoModal's result. A script that
// leaves the dialog open has it closed by Escape afterwards.
INT_PTR RunDialog(CDialogEx& dialog, const std::function<void(DialogDriver&)>& script);

// Handles what is waiting for the UI thread (after a dialog has ended).
void ProcessPendingEvents();
// Error boxes of this process that are up; `exceptWindow` (a dialog's own window) is not one.
int VisibleErrorBoxes(void* exceptWindow = nullptr);

// The settings file that the dialog uses during a test: under `temp` where the platform lets the
// test choose, else the fixed one, which is removed here and by ForgetTestSettingsFile().
CString UseTestSettingsFile(const CString& temp);
void ForgetTestSettingsFile();
// The bytes the platform's profile writer would have left for `utf8Lines` ("\n"-separated).
std::string SettingsFileBytes(const std::string& utf8Lines);
// A remembered folder as the platform's settings reader gives it back.
std::string AsRememberedValueReadsBack(const std::string& value);

}  // namespace testing_support
