#include "ui/status_line.h"

void CStatusLine::DescribeControl(CWnd* pControl) {
    m_pDescribed = pControl;
    DescribeWith(GetWindowText());
}

void CStatusLine::SetWindowText(const CString& text) {
    CWnd::SetWindowText(text);
    // From another thread the text is only recorded; it is shown, and described, when the UI
    // thread flushes it.
    if (AfxIsUiThread()) DescribeWith(text);
}

void CStatusLine::FlushPendingState() {
    CWnd::FlushPendingState();
    DescribeWith(GetWindowText());
}

void CStatusLine::DescribeWith(const CString& text) {
    if (!m_pDescribed) return;
    m_pDescribed->SetAccessibleName(text);
    m_pDescribed->SetAccessibleDescription(text);
}
