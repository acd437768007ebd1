// The part of the dialog driver that both window layers share: finding the dialog's windows.
#include "tests/ui/dialog_driver.h"

namespace testing_support {

void* DialogDriver::Window() const { return m_dialog.GetSafeHwnd(); }

void* DialogDriver::Control(int nID) const {
    CWnd* item = m_dialog.GetDlgItem(nID);
    return item ? item->GetSafeHwnd() : nullptr;
}

}  // namespace testing_support
