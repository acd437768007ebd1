// Test support: a window toolkit without windows, for tests of code that asks the window layer
// only which thread it runs on.
#pragma once

#include "platform/window.h"
#include "platform/window_backend.h"

namespace testing_support {

// A toolkit without windows that answers that every thread is the UI thread, so that the
// application's main window is what AfxGetMainWnd() gives.
class UiThreadOnlyBackend : public CWindowBackend {
  public:
    bool IsUiThread() const override { return true; }
    void PostFlush(int) override {}
    void SetText(void*, const CString&) override {}
    CString GetText(void*) const override { return CString(); }
    void SetEnabled(void*, bool) override {}
    bool IsEnabled(void*) const override { return true; }
    void SetVisible(void*, bool) override {}
    bool IsVisible(void*) const override { return false; }
    void SetProgress(void*, int, int, int) override {}
    void SetIcon(void*, HICON, bool) override {}
    bool IsIconic(void*) const override { return false; }
    HICON LoadIcon(UINT) override { return nullptr; }
    INT_PTR RunModal(CDialogEx&, UINT) override { return -1; }
    void EndModal(CDialogEx&, int) override {}
    bool SetTimer(void*, UINT_PTR, UINT) override { return false; }
    void KillTimer(void*, UINT_PTR) override {}
};

}  // namespace testing_support
