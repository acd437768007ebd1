// The main dialog's status line.
#pragma once

#include "platform/window.h"

// The status line: shows the run's state, and keeps another control's accessible name and
// description equal to that text, so a screen reader announces the progress bar with the state
// of the run however the text changes (from the UI thread or through the worker's reports).
class CStatusLine : public CWnd {
  public:
    // `pControl` is announced with this line's text from now on (UI thread).
    void DescribeControl(CWnd* pControl);

    void SetWindowText(const CString& text) override;
    void FlushPendingState() override;

  private:
    void DescribeWith(const CString& text);

    CWnd* m_pDescribed = nullptr;
};
