// The window services the split job reports through, with the class library's names: only what
// the job and its front ends use.
#pragma once

#include "platform/cstring.h"

#ifdef _WIN32
#include <windows.h>
#else
using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif

class CStopFlag;

// A control the job can write to: the status line and the start button.
class CWnd {
  public:
    virtual ~CWnd() = default;
    virtual void SetWindowText(const CString& text) = 0;
    virtual BOOL EnableWindow(BOOL bEnable = TRUE) = 0;
};

// The progress bar. The range takes full int bounds, so a run of more than 65,535 files still
// ends with the bar full.
class CProgressCtrl : public CWnd {
  public:
    virtual void SetRange(int nLower, int nUpper) = 0;
    virtual int StepIt() = 0;
    virtual int SetPos(int nPos) = 0;
};

// Shows the error boxes that the worker raises with no owner window. The dialog, the command line
// and tests each bind their own.
class CErrorBoxHost {
  public:
    virtual ~CErrorBoxHost() = default;
    // Shows `text` under `caption` with the error icon and one OK button, and returns once the
    // user has dismissed it or `stop` is raised. A host shows nothing once `stop` is raised: it
    // shows the box through stop.RunUnlessRaised() and waits with stop.WaitUntil().
    virtual void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) = 0;
};

// The host that ownerless boxes go to; null drops them.
void SetErrorBoxHost(CErrorBoxHost* host);
CErrorBoxHost* GetErrorBoxHost();
