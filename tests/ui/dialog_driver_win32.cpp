// The dialog driver on Windows: the test's thread runs the dialog's modal loop and a driver thread
// runs the script. Every action is carried out on the UI thread between two messages of the loop,
// with the window system's own messages (a button's click, a key through the dialog manager, the
// close command), and waits for it to be handled.
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ui/resource.h"
#include "platform/win32/win32_backend.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_driver.h"
#include "tests/ui/dialog_driver_win32.h"

namespace testing_support {
namespace {

HWND AsHwnd(void* native) { return static_cast<HWND>(native); }

bool IsDialogWindow(HWND window) {
    wchar_t name[16] = {};
    return ::GetClassNameW(window, name, 16) > 0 && lstrcmpW(name, L"#32770") == 0;
}

// A key pressed while `dialog` is active, as its modal loop hands it to the dialog manager.
void PressKeyIn(HWND dialog, WPARAM key) {
    HWND focus = ::GetFocus();
    if (!dialog || !::IsWindowEnabled(dialog)) return;
    if (!focus || (focus != dialog && !::IsChild(dialog, focus))) focus = dialog;
    for (const UINT message : {WM_KEYDOWN, WM_KEYUP}) {
        MSG msg = {};
        msg.hwnd = focus;
        msg.message = message;
        msg.wParam = key;
        msg.lParam = message == WM_KEYUP ? (1 | 0xC0000000) : 1;
        if (!::IsDialogMessageW(dialog, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

}  // namespace

void DialogDriver::Click(int nID) {
    const HWND control = AsHwnd(Control(nID));
    if (!control) return;
    RunOnWin32UiThread([&] {
        // A window disabled by a modal box, or a disabled button, takes no click.
        const HWND root = ::GetAncestor(control, GA_ROOT);
        if (!::IsWindowVisible(control) || !::IsWindowEnabled(control) || !::IsWindowEnabled(root))
            return;
        // The notification a button sends its dialog when it is clicked.
        ::SendMessageW(::GetParent(control), WM_COMMAND,
                       MAKEWPARAM(::GetDlgCtrlID(control), BN_CLICKED),
                       reinterpret_cast<LPARAM>(control));
    });
}

void DialogDriver::Type(int nID, const std::string& utf8) {
    const HWND control = AsHwnd(Control(nID));
    if (!control) return;
    const CString text = FromUtf8(utf8);
    RunOnWin32UiThread([&] {
        ::SetFocus(control);
        ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    });
}

std::string DialogDriver::Text(int nID) const {
    const HWND control = AsHwnd(Control(nID));
    if (!control) return std::string();
    wchar_t buffer[1024] = {};
    const int length = ::GetWindowTextW(control, buffer, 1024);
    return ToUtf8(CString(buffer, length > 0 ? static_cast<size_t>(length) : 0));
}

bool DialogDriver::Enabled(int nID) const {
    const HWND control = AsHwnd(Control(nID));
    return control && ::IsWindowEnabled(control);
}

int DialogDriver::ProgressValue() const {
    const HWND bar = AsHwnd(Control(IDC_PROGRESS));
    return bar ? static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)) : -1;
}

int DialogDriver::ProgressMaximum() const {
    const HWND bar = AsHwnd(Control(IDC_PROGRESS));
    return bar ? static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0)) : -1;
}

int DialogDriver::FocusedControl() const {
    const HWND dialog = AsHwnd(Window());
    int id = 0;
    RunOnWin32UiThread([&] {
        const HWND focus = ::GetFocus();
        if (focus && dialog && ::IsChild(dialog, focus)) id = ::GetDlgCtrlID(focus);
    });
    return id;
}

void DialogDriver::PressEscape() {
    const HWND dialog = AsHwnd(Window());
    RunOnWin32UiThread([&] { PressKeyIn(dialog, VK_ESCAPE); });
}

void DialogDriver::PressEnter() {
    const HWND dialog = AsHwnd(Window());
    RunOnWin32UiThread([&] { PressKeyIn(dialog, VK_RETURN); });
}

void DialogDriver::PressTab() {
    const HWND dialog = AsHwnd(Window());
    RunOnWin32UiThread([&] { PressKeyIn(dialog, VK_TAB); });
}

void DialogDriver::PressSpace() {
    const HWND dialog = AsHwnd(Window());
    RunOnWin32UiThread([&] { PressKeyIn(dialog, VK_SPACE); });
}

HGLOBAL MakeDropFiles(const std::vector<CString>& paths, POINT at, bool nonClient, bool wide) {
    std::string list;
    for (const CString& path : paths) {
        if (wide) {
            list.append(reinterpret_cast<const char*>(path.c_str()),
                        (path.size() + 1) * sizeof(wchar_t));
        } else {
            const int size =
                ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
            std::string ansi(static_cast<size_t>(size), '\0');
            ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansi.data(), size, nullptr, nullptr);
            list += ansi;
        }
    }
    list.append(wide ? sizeof(wchar_t) : 1, '\0');
    const HGLOBAL block = ::GlobalAlloc(GHND, sizeof(DROPFILES) + list.size());
    auto* header = static_cast<DROPFILES*>(::GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->pt = at;
    header->fNC = nonClient ? TRUE : FALSE;
    header->fWide = wide ? TRUE : FALSE;
    memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size());
    ::GlobalUnlock(block);
    return block;
}

void DialogDriver::DropFiles(int nID, const std::vector<CString>& paths) {
    const HWND dialog = AsHwnd(Window());
    const HWND control = nID ? AsHwnd(Control(nID)) : nullptr;
    RunOnWin32UiThread([&] {
        // The middle of the control; the template puts no control in the top left corner.
        POINT at = {2, 2};
        if (control) {
            RECT place;
            ::GetWindowRect(control, &place);
            at = {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
            ::ScreenToClient(dialog, &at);
        }
        // The system hands a drop to the window under the point or to its nearest ancestor that
        // takes dropped files, in that window's client coordinates; without one it refuses it.
        HWND target = control ? control : dialog;
        while (target && !(::GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
            target = ::GetParent(target);
        if (!target) return;
        ::MapWindowPoints(dialog, target, &at, 1);
        ::SendMessageW(target, WM_DROPFILES,
                       reinterpret_cast<WPARAM>(MakeDropFiles(paths, at, false, true)), 0);
    });
}

void DialogDriver::CloseWindow() {
    const HWND dialog = AsHwnd(Window());
    if (!dialog) return;
    // The title bar's close button sends the close command, which ends up as WM_CLOSE.
    RunOnWin32UiThread([&] {
        if (::IsWindowEnabled(dialog)) ::SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

bool DialogDriver::WindowVisible() const {
    const HWND dialog = AsHwnd(Window());
    return dialog && ::IsWindowVisible(dialog);
}

bool DialogDriver::WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int DialogDriver::VisibleErrorBoxes() const { return testing_support::VisibleErrorBoxes(Window()); }

int VisibleErrorBoxes(void* exceptWindow) {
    struct Search {
        HWND except;
        int count;
    } search{AsHwnd(exceptWindow), 0};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process == ::GetCurrentProcessId() && window != s->except &&
                IsDialogWindow(window) && ::IsWindowVisible(window))
                ++s->count;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.count;
}

INT_PTR RunDialog(CDialogEx& dialog, const std::function<void(DialogDriver&)>& script) {
    DialogDriver driver(dialog);
    std::atomic<bool> scriptDone{false};
    std::thread thread([&] {
        // The script acts once the dialog is shown.
        (void)driver.WaitUntil(
            [&] { return driver.Window() && ::IsWindowVisible(AsHwnd(driver.Window())); }, 10);
        script(driver);
        const HWND window = AsHwnd(driver.Window());
        if (window && ::IsWindowVisible(window)) driver.PressEscape();
        scriptDone = true;
    });
    const INT_PTR result = dialog.DoModal();
    driver.m_ended = true;
    // The script may still act on this thread after the dialog has ended.
    while (!scriptDone) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        ProcessPendingEvents();
    }
    thread.join();
    return result;
}

void ProcessPendingEvents() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

namespace {
const wchar_t kSettingsFile[] = L"C:\\ProgramData\\Kestrova.ini";
}

CString UseTestSettingsFile(const CString&) {
    // The settings file has one fixed place on Windows; each test starts without it.
    ::DeleteFileW(kSettingsFile);
    return kSettingsFile;
}

void ForgetTestSettingsFile() { ::DeleteFileW(kSettingsFile); }

std::string SettingsFileBytes(const std::string& utf8Lines) {
    // The profile writer's format: UTF-16LE after its byte-order mark, lines ended by CR LF.
    std::string lines;
    for (char c : utf8Lines) {
        if (c == '\n') lines.push_back('\r');
        lines.push_back(c);
    }
    const CString text = FromUtf8(lines);
    std::string bytes = "\xFF\xFE";
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    }
    return bytes;
}

std::string AsRememberedValueReadsBack(const std::string& value) {
    // GetPrivateProfileStringW drops the blanks around a value.
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace testing_support
