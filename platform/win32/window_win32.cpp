// The window layer on the Windows API: the dialog made by the dialog manager from the template in
// the executable's resources, its controls, the error boxes and the shell's folder picker.
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/stop_flag.h"
#include "platform/win32/dialog_assists_win32.h"
#include "platform/win32/win32_backend.h"
#include "platform/window.h"
#include "platform/window_backend.h"

namespace {

// The private messages of the message window: show what the worker recorded, and run a task.
constexpr UINT kFlushMessage = WM_APP + 1;
constexpr UINT kRunMessage = WM_APP + 2;
constexpr UINT_PTR kFlushTimer = 1;
// How often a worker's error box looks at its run's stop flag.
constexpr UINT kStopPollMs = 50;
// How long a box waits for the dialog's thread to take the activation a closed box handed back.
constexpr UINT kHandBackWaitMs = 1000;
const wchar_t kPumpClass[] = L"KestrovaWindowPump";

HWND AsHwnd(void* native) { return static_cast<HWND>(native); }

HINSTANCE ModuleInstance() { return ::GetModuleHandleW(nullptr); }

CString ClassName(HWND window) {
    wchar_t name[64] = {};
    const int length = ::GetClassNameW(window, name, 64);
    return CString(name, length > 0 ? static_cast<size_t>(length) : 0);
}

// One worker's error box: its window once the dialog manager makes it, and the run's stop flag.
struct OwnerlessBox {
    CStopFlag* stop = nullptr;
    HWND window = nullptr;
};

class Win32Backend;

// The box the worker on this thread is showing, for the hook and the timer that run inside it.
thread_local OwnerlessBox* t_box = nullptr;
thread_local Win32Backend* t_boxHost = nullptr;

// What a modal run gives its dialog procedure.
struct ModalRun {
    CDialogEx* dialog;
};

class Win32Backend : public CWindowBackend, public CErrorBoxHost, public CFolderPicker {
  public:
    Win32Backend() : m_uiThread(::GetCurrentThreadId()) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PumpProc;
        wc.hInstance = ModuleInstance();
        wc.lpszClassName = kPumpClass;
        ::RegisterClassExW(&wc);
        // A message-only window: what other threads post reaches the UI thread through whatever
        // modal loop runs there, the dialog's or a box's.
        m_pump = ::CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   ModuleInstance(), nullptr);
    }

    ~Win32Backend() override {
        DismissOwnerless();
        if (m_pump) ::DestroyWindow(m_pump);
        ::UnregisterClassW(kPumpClass, ModuleInstance());
    }

    bool Ready() const { return m_pump != nullptr; }

    bool IsUiThread() const override { return ::GetCurrentThreadId() == m_uiThread; }

    void PostFlush(int delayMs) override {
        if (IsUiThread() && delayMs > 0) {
            ::SetTimer(m_pump, kFlushTimer, static_cast<UINT>(delayMs), nullptr);
        } else {
            // Posted, never sent: the worker does not wait for the window.
            ::PostMessageW(m_pump, kFlushMessage, 0, 0);
        }
    }

    void Run(const std::function<void()>& task) {
        if (IsUiThread()) {
            task();
        } else {
            ::SendMessageW(m_pump, kRunMessage, 0,
                           reinterpret_cast<LPARAM>(const_cast<std::function<void()>*>(&task)));
        }
    }

    void SetText(void* native, const CString& text) override {
        ::SetWindowTextW(AsHwnd(native), text.c_str());
    }

    CString GetText(void* native) const override {
        const HWND window = AsHwnd(native);
        const int length = ::GetWindowTextLengthW(window);
        if (length <= 0) return CString();
        CString text(static_cast<size_t>(length) + 1, L'\0');
        const int copied = ::GetWindowTextW(window, text.data(), length + 1);
        text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
        return text;
    }

    void SetEnabled(void* native, bool enabled) override {
        ::EnableWindow(AsHwnd(native), enabled ? TRUE : FALSE);
    }

    bool IsEnabled(void* native) const override { return ::IsWindowEnabled(AsHwnd(native)) != 0; }

    void SetVisible(void* native, bool visible) override {
        ::ShowWindow(AsHwnd(native), visible ? SW_SHOW : SW_HIDE);
    }

    bool IsVisible(void* native) const override { return ::IsWindowVisible(AsHwnd(native)) != 0; }

    void SetProgress(void* native, int lower, int upper, int pos) override {
        // The 32-bit range: a run of more than 65,535 files still ends with the bar full.
        ::SendMessageW(AsHwnd(native), PBM_SETRANGE32, static_cast<WPARAM>(lower),
                       static_cast<LPARAM>(upper));
        ::SendMessageW(AsHwnd(native), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }

    void SetIcon(void* native, HICON icon, bool big) override {
        ::SendMessageW(AsHwnd(native), WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                       reinterpret_cast<LPARAM>(icon));
    }

    bool IsIconic(void* native) const override { return ::IsIconic(AsHwnd(native)) != 0; }

    HICON LoadIcon(UINT id) override {
        // The standard icon size (SM_CXICON by SM_CYICON); the system keeps the shared icon.
        return ::LoadIconW(ModuleInstance(), MAKEINTRESOURCEW(id));
    }

    INT_PTR RunModal(CDialogEx& dialog, UINT nIDTemplate) override {
        const HINSTANCE instance = ModuleInstance();
        if (!::FindResourceW(instance, MAKEINTRESOURCEW(nIDTemplate), RT_DIALOG)) return -1;
        ModalRun run{&dialog};
        const INT_PTR result = ::DialogBoxParamW(instance, MAKEINTRESOURCEW(nIDTemplate), nullptr,
                                                 DialogProc, reinterpret_cast<LPARAM>(&run));
        dialog.Detach();
        return result;
    }

    void EndModal(CDialogEx& dialog, int result) override {
        if (const HWND window = AsHwnd(dialog.GetSafeHwnd())) ::EndDialog(window, result);
    }

    // The window's own timers: WM_TIMER reaches the dialog procedure, which hands it on.
    bool SetTimer(void* native, UINT_PTR id, UINT elapseMs) override {
        return ::SetTimer(AsHwnd(native), id, elapseMs, nullptr) != 0;
    }

    void KillTimer(void* native, UINT_PTR id) override { ::KillTimer(AsHwnd(native), id); }

    // ---- Drops and screen readers ----

    void AcceptDroppedFiles(CDialogEx& dialog, bool accept) override {
        if (const HWND window = AsHwnd(dialog.GetSafeHwnd())) AcceptFileDrops(window, accept);
    }

    // ---- Error boxes ----

    void ShowOwned(CWnd* owner, const CString& text, const CString& caption) override {
        const HWND window = owner ? AsHwnd(owner->GetSafeHwnd()) : nullptr;
        ::MessageBoxW(window, text.c_str(), caption.c_str(), MB_ICONERROR);
    }

    // The box runs its own modal loop on the worker's thread, so the dialog stays usable. A hook
    // sees the box's window being made: under the stop flag's lock it is either recorded, where
    // a stop finds it, or refused once the flag is raised, so no box appears after a stop. A
    // timer in the box's loop also ends it once the flag is raised by anyone.
    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override {
        if (stop.IsRaised()) return;
        OwnerlessBox box;
        box.stop = &stop;
        t_box = &box;
        t_boxHost = this;
        const HHOOK hook =
            ::SetWindowsHookExW(WH_CBT, BoxCreationHook, nullptr, ::GetCurrentThreadId());
        const UINT_PTR timer = ::SetTimer(nullptr, 0, kStopPollMs, StopPoll);
        // A box that closes hands the activation back to the dialog through a message that the
        // dialog's thread handles later; if that lands after the next box has opened, the dialog
        // takes the keyboard from it. One round trip through the dialog's thread lets every such
        // message land first. Bounded, so a dialog thread that waits for this one costs a delay.
        if (m_pump) {
            ::SendMessageTimeoutW(m_pump, WM_NULL, 0, 0, SMTO_NORMAL, kHandBackWaitMs, nullptr);
        }
        ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
        if (timer) ::KillTimer(nullptr, timer);
        if (hook) ::UnhookWindowsHookEx(hook);
        t_box = nullptr;
        t_boxHost = nullptr;
        std::lock_guard<std::mutex> lock(m_boxesMutex);
        m_boxes.erase(std::remove(m_boxes.begin(), m_boxes.end(), box.window), m_boxes.end());
    }

    void DismissOwnerless() override {
        std::lock_guard<std::mutex> lock(m_boxesMutex);
        for (HWND box : m_boxes) PressOk(box);
    }

    // ---- The folder picker ----

    bool PickFolder(CWnd* owner, const CString& title, CString& path) override {
        // The shell's picker needs COM on this thread; an earlier initialisation is kept.
        const HRESULT com = ::CoInitialize(nullptr);
        BROWSEINFOW info = {};
        info.hwndOwner = owner ? AsHwnd(owner->GetSafeHwnd()) : nullptr;
        info.lpszTitle = title.c_str();
        info.ulFlags = BIF_RETURNONLYFSDIRS;
        bool picked = false;
        if (PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info)) {
            wchar_t buffer[MAX_PATH] = {};
            if (::SHGetPathFromIDListW(list, buffer)) {
                path = buffer;
                picked = true;
            }
            ::CoTaskMemFree(list);
        }
        if (SUCCEEDED(com)) ::CoUninitialize();
        return picked;
    }

  private:
    static void PressOk(HWND box) {
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    void RecordBox(HWND window) {
        std::lock_guard<std::mutex> lock(m_boxesMutex);
        m_boxes.push_back(window);
    }

    static LRESULT CALLBACK BoxCreationHook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND && t_box && !t_box->window) {
            const HWND window = reinterpret_cast<HWND>(wParam);
            // The box itself, not one of its controls.
            if (ClassName(window) == L"#32770") {
                const bool shown = t_box->stop->RunUnlessRaised([&] {
                    t_box->window = window;
                    t_boxHost->RecordBox(window);
                });
                if (!shown) return 1;
            }
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static void CALLBACK StopPoll(HWND, UINT, UINT_PTR, DWORD) {
        if (t_box && t_box->window && t_box->stop->IsRaised()) PressOk(t_box->window);
    }

    static LRESULT CALLBACK PumpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kFlushMessage) {
            FlushPendingWindowState();
            return 0;
        }
        if (message == WM_TIMER && wParam == kFlushTimer) {
            ::KillTimer(window, kFlushTimer);
            FlushPendingWindowState();
            return 0;
        }
        if (message == kRunMessage) {
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    static void AttachControls(HWND window, CDialogEx& dialog) {
        dialog.Attach(window, 0);
        // Children come in template order, which the dialog manager keeps as their z-order.
        for (HWND child = ::GetWindow(window, GW_CHILD); child;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            const int id = ::GetDlgCtrlID(child);
            if (id == -1 || id == 0xFFFF) continue;
            std::unique_ptr<CWnd> wrapper;
            if (_wcsicmp(ClassName(child).c_str(), PROGRESS_CLASSW) == 0) {
                wrapper = std::make_unique<CProgressCtrl>();
            } else {
                wrapper = std::make_unique<CWnd>();
            }
            wrapper->Attach(child, id);
            dialog.AddOwnedChild(std::move(wrapper));
        }
    }

    static void CentreOnScreen(HWND window) {
        RECT frame, work;
        if (!::GetWindowRect(window, &frame) ||
            !::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
            return;
        const int x = work.left + ((work.right - work.left) - (frame.right - frame.left)) / 2;
        const int y = work.top + ((work.bottom - work.top) - (frame.bottom - frame.top)) / 2;
        ::SetWindowPos(window, nullptr, std::max<int>(x, work.left), std::max<int>(y, work.top), 0,
                       0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The minimised dialog shows only its icon, centred in the client area.
    static void PaintMinimised(HWND window, HICON icon) {
        PAINTSTRUCT paint;
        const HDC dc = ::BeginPaint(window, &paint);
        ::SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        const int cxIcon = ::GetSystemMetrics(SM_CXICON);
        const int cyIcon = ::GetSystemMetrics(SM_CYICON);
        RECT rect;
        ::GetClientRect(window, &rect);
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        if (icon) ::DrawIcon(dc, x, y, icon);
        ::EndPaint(window, &paint);
    }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            ::SetWindowLongPtrW(window, DWLP_USER, lParam);
            CDialogEx& dialog = *reinterpret_cast<ModalRun*>(lParam)->dialog;
            AttachControls(window, dialog);
            PutLabelsBeforeTheirControls(window);
            CentreOnScreen(window);
            // TRUE: the dialog manager gives the focus to the first tab stop.
            return dialog.InitFromBackend() ? TRUE : FALSE;
        }
        auto* run = reinterpret_cast<ModalRun*>(::GetWindowLongPtrW(window, DWLP_USER));
        if (!run) return FALSE;
        CDialogEx& dialog = *run->dialog;
        switch (message) {
            case WM_COMMAND:
                dialog.SendMessage(WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
                return TRUE;
            case WM_CLOSE:
                // The dialog decides; it ends itself through EndDialog when it agrees.
                dialog.SendMessage(WM_CLOSE);
                return TRUE;
            case WM_TIMER:
                dialog.SendMessage(WM_TIMER, 0, static_cast<UINT>(wParam));
                return TRUE;
            case WM_PAINT:
                dialog.SendMessage(WM_PAINT);
                if (!::IsIconic(window)) return FALSE;  // the dialog manager paints the rest
                PaintMinimised(window,
                               reinterpret_cast<HICON>(dialog.SendMessage(WM_QUERYDRAGICON)));
                return TRUE;
            case WM_DROPFILES:
                DeliverFileDrop(window, reinterpret_cast<HDROP>(wParam), dialog);
                return TRUE;
            case WM_QUERYDRAGICON:
                // One of the messages whose dialog-procedure result is the answer itself.
                return static_cast<INT_PTR>(dialog.SendMessage(WM_QUERYDRAGICON));
            case WM_DESTROY:
                // Nothing recorded later may reach the controls that go with the window.
                dialog.Detach();
                return FALSE;
            default:
                return FALSE;
        }
    }

    DWORD m_uiThread;
    HWND m_pump = nullptr;
    std::mutex m_boxesMutex;
    std::vector<HWND> m_boxes;
};

std::unique_ptr<Win32Backend> g_backend;

}  // namespace

bool InstallWin32WindowBackend() {
    auto backend = std::make_unique<Win32Backend>();
    if (!backend->Ready()) return false;
    g_backend = std::move(backend);
    BindWindowToolkit(g_backend.get(), g_backend.get(), g_backend.get());
    return true;
}

void UninstallWin32WindowBackend() {
    UnbindWindowToolkit(g_backend.get(), g_backend.get());
    g_backend.reset();
}

void RunOnWin32UiThread(const std::function<void()>& task) {
    if (g_backend) g_backend->Run(task);
}
