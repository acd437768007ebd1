// What a window toolkit gives the portable window classes: the only part of the window layer
// that differs between platforms.
#pragma once

#include "platform/window.h"

class CWindowBackend {
  public:
    virtual ~CWindowBackend() = default;

    virtual bool IsUiThread() const = 0;
    // From any thread: have the UI thread call FlushPendingWindowState() after `delayMs`.
    virtual void PostFlush(int delayMs) = 0;

    virtual void SetText(void* native, const CString& text) = 0;
    virtual CString GetText(void* native) const = 0;
    virtual void SetEnabled(void* native, bool enabled) = 0;
    virtual bool IsEnabled(void* native) const = 0;
    // Hiding a dialog's window leaves its modal loop running: only EndModal ends it.
    virtual void SetVisible(void* native, bool visible) = 0;
    virtual bool IsVisible(void* native) const = 0;
    virtual void SetProgress(void* native, int lower, int upper, int pos) = 0;
    virtual void SetIcon(void* native, HICON icon, bool big) = 0;
    virtual bool IsIconic(void* native) const = 0;
    virtual HICON LoadIcon(UINT id) = 0;

    // Builds the dialog's window and controls from the template with the id, runs OnInitDialog
    // through CDialogEx::InitFromBackend and the modal loop; gives the EndDialog result, or -1
    // when there is no such template or no window could be made.
    virtual INT_PTR RunModal(CDialogEx& dialog, UINT nIDTemplate) = 0;
    virtual void EndModal(CDialogEx& dialog, int result) = 0;
    // A timer of a dialog's window (`native`, while RunModal runs it): every `elapseMs` the UI
    // thread calls the dialog's SendMessage(WM_TIMER, 0, id) until KillTimer or the window's end.
    // Setting a running id again restarts it. False when no timer could be made.
    virtual bool SetTimer(void* native, UINT_PTR id, UINT elapseMs) = 0;
    virtual void KillTimer(void* native, UINT_PTR id) = 0;

    // Lets files be dropped on the dialog's window and its controls, or no longer; the backend
    // hands each drop to dialog.DropFilesFromBackend. A toolkit without drops ignores it.
    virtual void AcceptDroppedFiles(CDialogEx&, bool) {}
    // The accessible texts of a control; a toolkit whose system derives them ignores them.
    virtual void SetAccessibleName(void*, const CString&) {}
    virtual void SetAccessibleDescription(void*, const CString&) {}
};

void SetWindowBackend(CWindowBackend* backend);
CWindowBackend* GetWindowBackend();

// Binds a toolkit that is the window backend, the error box host and the folder picker at once.
void BindWindowToolkit(CWindowBackend* backend, CErrorBoxHost* boxes, CFolderPicker* picker);
// Unbinds the backend, and the toolkit's host and picker unless someone else (a test's fake) has
// bound their own meanwhile.
void UnbindWindowToolkit(CErrorBoxHost* boxes, CFolderPicker* picker);

// Shows what the worker recorded on every control (UI thread); rate-limited to about 30 a second.
void FlushPendingWindowState();
