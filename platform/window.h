// The window services of the dialog and the application, with the class library's names: only what
// the application, the dialog and the settings use; the controls the split job drives are in
// platform/controls.h. One backend per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cstring.h"

#ifdef _WIN32
#include <windows.h>
// The real common-controls structure, flags and registration call.
#include <commctrl.h>
// <windows.h> maps these names to their W forms by macro; the classes below and those of
// platform/controls.h have members of the same names, which must keep them on every platform.
#undef SendMessage
#undef LoadIcon
#undef SetWindowText
#undef GetWindowText
#undef DefWindowProc
#undef GetDlgItemText
#undef SetDlgItemText
// The class library's own flag value, which no system header gives.
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01
#endif

// The controls and the error box host; after <windows.h> and its renaming macros are gone.
#include "platform/controls.h"

#ifndef _WIN32
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using HCURSOR = HICON;
#define IDOK 1
#define IDCANCEL 2
#define MB_ICONERROR 0x00000010L
#define WM_CLOSE 0x0010
#define WM_PAINT 0x000F
#define WM_QUERYDRAGICON 0x0037
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define SW_HIDE 0
#define SW_SHOW 5
#define BN_CLICKED 0
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01
#endif

class CDataExchange;
struct DialogTemplate;

// ---- Message maps -------------------------------------------------------------------------------

// How a message map entry's handler is called. AfxSig_vw: a handler of one UINT_PTR, the message's
// id (a timer's), which the entry matches whatever the id.
enum AfxSig : int { AfxSig_end = 0, AfxSig_vv, AfxSig_hv, AfxSig_vw };

class CCmdTarget;
using AFX_PMSG = void (CCmdTarget::*)();

// A handler with a result or an argument travels in the map as AFX_PMSG and is cast back by its
// signature before it is called, as the class library does.
template <class R, class... A>
AFX_PMSG AfxPmsgFrom(R (CCmdTarget::*pfn)(A...)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
    return reinterpret_cast<AFX_PMSG>(pfn);
#pragma GCC diagnostic pop
}
template <class Pmf>
Pmf AfxPmsgTo(AFX_PMSG pfn) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
    return reinterpret_cast<Pmf>(pfn);
#pragma GCC diagnostic pop
}

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    AfxSig nSig;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                         \
  protected:                                          \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override; \
                                                      \
  private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                     \
    { 0, 0, 0, AfxSig_end, nullptr }                                                          \
    }                                                                                         \
    ;                                                                                         \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries}; \
    return &messageMap;                                                                       \
    }

#define ON_WM_PAINT()           \
    {WM_PAINT, 0, 0, AfxSig_vv, \
     static_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)()>(&ThisClass::OnPaint))},
#define ON_WM_QUERYDRAGICON()           \
    {WM_QUERYDRAGICON, 0, 0, AfxSig_hv, \
     AfxPmsgFrom(static_cast<HCURSOR (CCmdTarget::*)()>(&ThisClass::OnQueryDragIcon))},
#define ON_WM_CLOSE()           \
    {WM_CLOSE, 0, 0, AfxSig_vv, \
     static_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)()>(&ThisClass::OnClose))},
#define ON_WM_TIMER()           \
    {WM_TIMER, 0, 0, AfxSig_vw, \
     AfxPmsgFrom(static_cast<void (CCmdTarget::*)(UINT_PTR)>(&ThisClass::OnTimer))},
#define ON_BN_CLICKED(id, memberFxn)                           \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), AfxSig_vv, \
     static_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)()>(memberFxn))},

// ---- Dialogs ------------------------------------------------------------------------------------

// Binds dialog controls to their wrapper objects while the dialog initialises.
class CDataExchange {
  public:
    explicit CDataExchange(CWnd* pDlgWnd) : m_pDlgWnd(pDlgWnd) {}
    CWnd* m_pDlgWnd;
};

// Attaches the wrapper `rControl` to the dialog's control `nIDC`.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// A modal dialog built from a dialog template of the executable's resources.
class CDialogEx : public CWnd {
  public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialogEx() override;

    // Builds the window from the template, initialises it and runs it until it ends; gives the
    // result passed to EndDialog, or -1 when the window could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    // A timer of the dialog's window (UI thread): every nElapse ms the UI thread dispatches
    // WM_TIMER with nIDEvent through the message map (ON_WM_TIMER), until KillTimer. Setting a
    // running timer again restarts it. Gives nIDEvent, or 0 when no timer could be made.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    // Dispatches a message through the message maps; the backend calls it for clicks, close and
    // paint. Gives the handler's result.
    LRESULT SendMessage(UINT message, UINT nCode = 0, UINT nID = 0);

    // The backend calls it once the window and its controls exist: the base initialisation and
    // OnInitDialog. Gives OnInitDialog's result.
    BOOL InitFromBackend();

    // Lets files dragged from the file manager be dropped on the window and on any of its
    // controls (UI thread, once the window exists); each drop reaches OnDropFiles.
    void DragAcceptFiles(BOOL bAccept = TRUE);
    // The backend calls it for each drop of files: their full paths in the order the file manager
    // gave them, and the id of the control under the drop point (0: none, the dialog itself).
    void DropFilesFromBackend(const std::vector<CString>& paths, int nCtrlID);

  protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    static const AFX_MSGMAP* GetThisMessageMap();
    bool OnWndMsg(UINT message, UINT nCode, UINT nID, LRESULT* pResult) override;
    LRESULT DefWindowProc(UINT message, UINT nCode, UINT nID) override;

    void OnPaint();
    void OnClose();
    // A drop of files, once DragAcceptFiles allowed them; the base does nothing with it.
    virtual void OnDropFiles(const std::vector<CString>& paths, int nCtrlID);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

  private:
    bool m_bInInit = false;
};

// ---- The application ----------------------------------------------------------------------------

// The application object: the entry point calls its InitInstance once on the main thread.
class CWinApp : public CCmdTarget {
  public:
    explicit CWinApp(const TCHAR* lpszAppName = nullptr);
    virtual ~CWinApp();

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // The icon resource at the system's standard icon size.
    HICON LoadIcon(UINT nIDResource) const;
    void SetRegistryKey(const TCHAR* lpszRegistryKey);

    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    const TCHAR* m_pszAppName = nullptr;
};

CWinApp* AfxGetApp();
// The application's main window when called on the UI thread; null on any other thread.
CWnd* AfxGetMainWnd();
// True on the thread that runs the dialogs.
bool AfxIsUiThread();

// The start-up services of the class library that the application asks for; what each does on a
// platform is said where it is defined.
void AfxEnableControlContainer();
void ControlBarCleanUp();

struct INITCOMMONCONTROLSEX_ {
    DWORD dwSize;
    DWORD dwICC;
};
#ifndef _WIN32
using INITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX_;
#define ICC_WIN95_CLASSES 0x000000FF
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
#endif

// The shell manager: lives while the dialog runs.
class CShellManager {
  public:
    CShellManager();
    ~CShellManager();
};

struct CRuntimeClass {
    const char* m_lpszClassName;
};
#define RUNTIME_CLASS(class_name) (&class_name::classInfo)

// Draws the class library's own controls; only the native Windows look is used.
class CMFCVisualManager {
  public:
    static void SetDefaultManager(const CRuntimeClass* pRuntimeClass);
};
class CMFCVisualManagerWindows : public CMFCVisualManager {
  public:
    static const CRuntimeClass classInfo;
};

// Writes a diagnostic line for developers: the debugger's output on Windows, stderr on Linux.
void AfxTrace(const CString& text);

// ---- Boxes, the folder picker -------------------------------------------------------------------

// A modal error box owned by `owner` (MessageBoxW with MB_ICONERROR), on the UI thread.
void ErrorMessageBox(CWnd* owner, const CString& text, const CString& caption);

// The system's folder picker.
class CFolderPicker {
  public:
    virtual ~CFolderPicker() = default;
    // Shows the picker owned by `owner` with `title`, offering only file-system folders. True with
    // the chosen folder in `path`; false when the user cancelled or the choice has no path.
    virtual bool PickFolder(CWnd* owner, const CString& title, CString& path) = 0;
};

// The picker the browse commands use; the window backend binds the system's, tests a fake.
void SetFolderPicker(CFolderPicker* picker);
CFolderPicker* GetFolderPicker();

// ---- Resources ----------------------------------------------------------------------------------

// One control of a dialog template, as the resource script gives it.
struct DialogItemTemplate {
    const char* kind;       // DEFPUSHBUTTON, PUSHBUTTON, LTEXT, EDITTEXT or CONTROL
    const char* text;       // UTF-8
    int id;                 // -1 for none
    const char* className;  // for CONTROL, the window class
    const char* styles;     // the style words after the geometry, "|"-separated
    int x, y, cx, cy;       // dialog units
};

// A dialog template of the executable's resource script.
struct DialogTemplate {
    UINT id;
    int x, y, cx, cy;  // dialog units
    const char* styles;
    const char* exStyles;
    const char* caption;  // UTF-8
    int pointSize;
    const char* fontName;
    const DialogItemTemplate* items;
    size_t itemCount;
};

// The dialog template with the id, or null; generated from the resource script.
const DialogTemplate* FindDialogTemplate(UINT id);
