// The controls that the split job reports to (the progress bar, the status line, the start button)
// and the host of the error boxes it raises: what the job and the command line need of the window
// layer, without the dialogs, the message maps, the application or any window system header.
// platform/window.h builds the dialogs and the application on it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/cstring.h"

#ifdef _WIN32
// The Windows type names alone: this header declares no window call, and so none of the macros
// that <windows.h> renames them with.
#include <windef.h>
// Where a file has included <windows.h> before this header, those macros map these names to their
// W forms; the classes below have members of the same names, which must keep them everywhere.
#undef SetWindowText
#undef GetWindowText
#undef DefWindowProc
#undef GetDlgItemText
#undef SetDlgItemText
#else
using BOOL = int;
using UINT = unsigned int;
using DWORD = uint32_t;
using LRESULT = intptr_t;
using HICON = const void*;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif

class CStopFlag;
struct AFX_MSGMAP;

// Shared state of one control as the job and the dialog see it; the backend shows it on the UI
// thread.
struct ControlState;

// Anything that has a message map: the windows and the application object.
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;

  protected:
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();
    // Runs the handler of the first entry for the message along the chain of maps; true when one
    // ran, with its result in *pResult.
    bool DispatchThroughMap(UINT message, UINT nCode, UINT nID, LRESULT* pResult);
};

// A window or control: the dialog, or one of its children. Calls from the UI thread act at once;
// calls from the worker only record the latest value, which the UI thread shows at most about 30
// times a second and once more at the end, so the worker never waits on the window.
class CWnd : public CCmdTarget {
  public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    virtual void SetWindowText(const CString& text);
    // Gives whether the window was disabled before the call, as the Windows call does.
    virtual BOOL EnableWindow(BOOL bEnable = TRUE);

    // The whole text of the window (UI thread).
    CString GetWindowText() const;
    BOOL IsWindowEnabled() const;
    // SW_HIDE or SW_SHOW (UI thread); gives whether the window was visible before the call, as
    // the Windows call does.
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;

    // The child control with the given id, or null.
    CWnd* GetDlgItem(int nID) const;
    int GetDlgItemText(int nID, CString& text) const;
    void SetDlgItemText(int nID, const CString& text);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const;

    // The native window: a QWidget* on Linux, an HWND on Windows; null before it exists.
    void* GetSafeHwnd() const;

    // What screen readers announce for the control (UI thread): its name, and the description
    // they add to it. On Linux they are the widget's accessible texts; on Windows the system's
    // accessibility layer names a control from the template itself (the text of a button, the
    // label right before a box) and these do nothing.
    void SetAccessibleName(const CString& text);
    void SetAccessibleDescription(const CString& text);

    // Binds the wrapper to a native window with its control id; the dialog does it as it builds
    // its controls.
    void Attach(void* native, int nID);
    void Detach();
    int GetDlgCtrlID() const;
    // Makes `child` the wrapper that GetDlgItem gives for its id.
    void AddChild(CWnd* child);
    void AddOwnedChild(std::unique_ptr<CWnd> child);

    // Shows on the UI thread what other threads recorded; the portable layer calls it.
    virtual void FlushPendingState();

  protected:
    // Records that other threads left state to show, and asks the UI thread to show it.
    void NotePending();

    // Runs the handler of the message map entry for the message, if any; true when one ran.
    virtual bool OnWndMsg(UINT message, UINT nCode, UINT nID, LRESULT* pResult);
    // The default handling of a message that no entry handled.
    virtual LRESULT DefWindowProc(UINT message, UINT nCode, UINT nID);

    std::unique_ptr<ControlState> m_state;
};

// The progress bar. The range takes full int bounds, so a run of more than 65,535 files still
// ends with the bar full; a step is one unit.
class CProgressCtrl : public CWnd {
  public:
    virtual void SetRange(int nLower, int nUpper);
    // Advances by one unit and gives the position before the step; stops at the upper bound.
    virtual int StepIt();
    virtual int SetPos(int nPos);
    int GetPos() const;
    void FlushPendingState() override;

  private:
    // Shows the bar's state at once on the UI thread, or records it for the UI thread; called
    // with the state lock held, which it may release.
    void ShowProgress(std::unique_lock<std::mutex>& lock);
};

// Shows error boxes: owned ones from the UI thread, and the ownerless ones that the worker raises.
// The window backend binds the real boxes; the command line and tests bind their own.
class CErrorBoxHost {
  public:
    virtual ~CErrorBoxHost() = default;
    // Shows `text` under `caption` with the error icon and one OK button, and returns once the
    // user has dismissed it or `stop` is raised. A host shows nothing once `stop` is raised: it
    // shows the box through stop.RunUnlessRaised() and waits with stop.WaitUntil().
    virtual void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) = 0;
    // Shows a modal box owned by `owner` (null: no owner) on the UI thread and returns once the
    // user has dismissed it; the owner takes no input meanwhile.
    virtual void ShowOwned(CWnd* owner, const CString& text, const CString& caption) = 0;
    // Takes down every ownerless box still up (after a stop).
    virtual void DismissOwnerless() {}
};

// The host that boxes go to; null drops them.
void SetErrorBoxHost(CErrorBoxHost* host);
CErrorBoxHost* GetErrorBoxHost();
