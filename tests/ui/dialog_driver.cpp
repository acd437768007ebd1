// The part of the dialog driver that both window layers share: finding the dialog's windows, and
// waiting for what other threads recorded to be shown.
#include "tests/ui/dialog_driver.h"

#include <thread>

namespace testing_support {

void* DialogDriver::Window() const { return m_dialog.GetSafeHwnd(); }

void* DialogDriver::Control(int nID) const {
    CWnd* item = m_dialog.GetDlgItem(nID);
    return item ? item->GetSafeHwnd() : nullptr;
}

bool DialogDriver::WaitForRecordedStateShown() {
    // Recorded from a thread other than the UI thread, as the worker records, so that the title
    // joins the controls waiting for the window's flush.
    const auto recordTitle = [&](const CString& text) {
        std::thread([&] { m_dialog.SetWindowText(text); }).join();
    };
    const CString title = m_dialog.GetWindowText();
    const CString marker = title + _T(" #") + ToDecimal(++m_markers);
    recordTitle(marker);
    const bool markerShown = WaitUntil([&] { return m_dialog.GetWindowText() == marker; });
    recordTitle(title);
    const bool titleShown = WaitUntil([&] { return m_dialog.GetWindowText() == title; });
    return markerShown && titleShown;
}

}  // namespace testing_support
