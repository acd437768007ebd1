// The window layer on the Windows API: the dialog made by the dialog manager from the template in
// the executable's resources, its controls, the error boxes and the shell's folder picker.
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
constexpr UINT kBoxMessage = WM_APP + 3;
// kBoxMessage's wParam when the UI thread posted it itself, to open the box.
constexpr WPARAM kBoxOpenNow = 1;
// Wine gives a new window the keyboard with a focus request stamped with the time of the last
// message its thread took, converted from a tick count that runs up to one tick (16 ms) behind
// the X server's clock; the server ignores a request stamped before the last focus change (the
// click on the start button, the dialog taking the keyboard back from the last box) or after its
// own time. So a worker's box opens on a message of the UI thread's own, posted this long after
// the worker's, and this long after that message: stamped well after the last focus change and
// well before now.
constexpr std::chrono::milliseconds kBoxTimeStep{40};
constexpr UINT_PTR kFlushTimer = 1;
const wchar_t kPumpClass[] = L"KestrovaWindowPump";

HWND AsHwnd(void* native) { return static_cast<HWND>(native); }

HINSTANCE ModuleInstance() { return ::GetModuleHandleW(nullptr); }

CString ClassName(HWND window) {
    wchar_t name[64] = {};
    const int length = ::GetClassNameW(window, name, 64);
    return CString(name, length > 0 ? static_cast<size_t>(length) : 0);
}

// One worker's error box, shown on the UI thread while the worker waits for its answer: what it
// says, its window once the dialog manager makes it, and the worker that waits.
struct OwnerlessBox {
    CString text;
    CString caption;
    std::chrono::steady_clock::time_point posted;  // when the worker handed it over
    std::mutex waiterMutex;
    // The waiting worker's wake and its run's stop flag; both null once the worker no longer
    // waits, so that the UI thread never touches a run that may be gone.
    CStopWake* wake = nullptr;  // guarded by waiterMutex
    CStopFlag* stop = nullptr;  // guarded by waiterMutex
    HWND window = nullptr;      // guarded by waiterMutex; null again once the box has ended
    bool abandoned = false;     // guarded by waiterMutex: stopped before its answer
    HWND made = nullptr;        // UI thread: the box's window, once the hook has seen it made
    bool dismissed = false;     // guarded by the wake's lock
};

class Win32Backend;

// The box the UI thread is showing, for the hook that sees its window made.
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
        if (m_pump) ::SetWindowLongPtrW(m_pump, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~Win32Backend() override {
        DismissOwnerless();
        // A worker still waiting for a box that will never be shown goes on.
        std::deque<std::shared_ptr<OwnerlessBox>> waiting;
        {
            std::lock_guard<std::mutex> lock(m_boxesMutex);
            waiting.swap(m_waiting);
        }
        for (const std::shared_ptr<OwnerlessBox>& box : waiting) Answered(*box);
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

    // The worker hands its box to the UI thread and waits for the answer: the thread that owns
    // the dialog, the foreground window, opens the box, so the box takes the activation and the
    // keyboard from it; a box opened by another thread may not (Wine gives it the keyboard only
    // now and then). No owner, so the dialog stays usable while the box is up. A stop wakes the
    // worker, which takes the box down, or keeps it from appearing, and goes on.
    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override {
        auto box = std::make_shared<OwnerlessBox>();
        box->text = text;
        box->caption = caption;
        CStopWake wake(stop);
        box->wake = &wake;
        box->stop = &stop;
        const bool posted = stop.RunUnlessRaised([&] {
            std::lock_guard<std::mutex> lock(m_boxesMutex);
            box->posted = std::chrono::steady_clock::now();
            m_waiting.push_back(box);
            ::PostMessageW(m_pump, kBoxMessage, 0, 0);
        });
        if (!posted) return;
        // Asked on the UI thread itself, the box is shown here and now.
        if (IsUiThread()) ShowWaitingBox();
        bool dismissed = false;
        {
            std::unique_lock<std::mutex> lock(wake.Mutex());
            dismissed = wake.Wait(lock, [&] { return box->dismissed; });
        }
        HWND window = nullptr;
        {
            // The box may end later, after this thread has returned and `wake` and the run are
            // gone: from now on the box tells no one and asks no stop flag.
            std::lock_guard<std::mutex> lock(box->waiterMutex);
            box->wake = nullptr;
            box->stop = nullptr;
            if (!dismissed) {
                box->abandoned = true;
                window = box->window;
            }
        }
        if (window) PressOk(window);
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
    // UI thread, on a kBoxMessage: the worker's (`openNow` false) is answered with one of this
    // thread's own a time step later, on which the waiting box opens (see kBoxTimeStep).
    void OnBoxMessage(HWND pump, bool openNow) {
        if (openNow) {
            ShowWaitingBox();
            return;
        }
        std::chrono::steady_clock::time_point posted;
        {
            std::lock_guard<std::mutex> lock(m_boxesMutex);
            if (m_waiting.empty()) return;
            posted = m_waiting.front()->posted;
        }
        std::this_thread::sleep_until(posted + kBoxTimeStep);
        m_openPosted = std::chrono::steady_clock::now();
        ::PostMessageW(pump, kBoxMessage, kBoxOpenNow, 0);
    }

    // UI thread: shows the box a worker handed over, unless it was stopped on its way. A hook
    // sees the box's window being made: under the run's stop flag's lock it is either recorded,
    // where a stop finds it, or refused once the flag is raised, so no box appears after a stop.
    void ShowWaitingBox() {
        std::shared_ptr<OwnerlessBox> box;
        {
            std::lock_guard<std::mutex> lock(m_boxesMutex);
            if (m_waiting.empty()) return;
            box = m_waiting.front();
            m_waiting.pop_front();
        }
        // Opened a time step after this thread's own message (see kBoxTimeStep).
        std::this_thread::sleep_until(m_openPosted + kBoxTimeStep);
        OwnerlessBox* const outer = t_box;
        Win32Backend* const outerHost = t_boxHost;
        t_box = box.get();
        t_boxHost = this;
        const HHOOK hook =
            ::SetWindowsHookExW(WH_CBT, BoxCreationHook, nullptr, ::GetCurrentThreadId());
        ::MessageBoxW(nullptr, box->text.c_str(), box->caption.c_str(), MB_ICONERROR);
        if (hook) ::UnhookWindowsHookEx(hook);
        t_box = outer;
        t_boxHost = outerHost;
        HWND window = nullptr;
        {
            std::lock_guard<std::mutex> lock(box->waiterMutex);
            window = box->window;
            box->window = nullptr;
        }
        Answered(*box);
        std::lock_guard<std::mutex> lock(m_boxesMutex);
        m_boxes.erase(std::remove(m_boxes.begin(), m_boxes.end(), window), m_boxes.end());
    }

    // Wakes the worker that waits for `box`, if it still waits.
    static void Answered(OwnerlessBox& box) {
        std::lock_guard<std::mutex> lock(box.waiterMutex);
        if (box.wake) box.wake->Notify([&] { box.dismissed = true; });
    }

    static void PressOk(HWND box) {
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    void RecordBox(HWND window) {
        std::lock_guard<std::mutex> lock(m_boxesMutex);
        m_boxes.push_back(window);
    }

    static LRESULT CALLBACK BoxCreationHook(int code, WPARAM wParam, LPARAM lParam) {
        // The box is activated only once it is shown: the dialog manager gives the keyboard to
        // its button before it shows it, and Wine's request for the X focus of a window not yet
        // on the screen fails; its later request, as the window appears, carries the time of
        // whatever message came last, which may be stamped after the X server's time. Activated
        // as it is shown, the box asks with the time of the message that opened it.
        if (code == HCBT_ACTIVATE && t_box && reinterpret_cast<HWND>(wParam) == t_box->made &&
            !::IsWindowVisible(t_box->made)) {
            return 1;
        }
        if (code == HCBT_CREATEWND && t_box && !t_box->made) {
            const HWND window = reinterpret_cast<HWND>(wParam);
            // The box itself, not one of its controls.
            if (ClassName(window) == L"#32770") {
                t_box->made = window;
                bool shown = false;
                {
                    std::lock_guard<std::mutex> lock(t_box->waiterMutex);
                    if (!t_box->abandoned && t_box->stop) {
                        shown = t_box->stop->RunUnlessRaised([&] {
                            t_box->window = window;
                            t_boxHost->RecordBox(window);
                        });
                    }
                }
                if (!shown) return 1;
            }
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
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
        if (message == kBoxMessage) {
            auto* const backend =
                reinterpret_cast<Win32Backend*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (backend) backend->OnBoxMessage(window, wParam == kBoxOpenNow);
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
    std::vector<HWND> m_boxes;  // guarded by m_boxesMutex: boxes up
    // UI thread: when it posted itself the message that opens the next waiting box.
    std::chrono::steady_clock::time_point m_openPosted;
    std::deque<std::shared_ptr<OwnerlessBox>> m_waiting;  // guarded by m_boxesMutex: on their way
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
