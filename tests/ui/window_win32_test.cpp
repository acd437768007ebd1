// The Windows dialog as the dialog manager builds it from the compiled template: controls, classes,
// styles, geometry in dialog units, tab order, default button and icon; Enter, the drag icon, and
// the modality of the start command's box.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>

#include <atomic>
#include <thread>

#include "platform/stop_flag.h"
#include "platform/win32/win32_backend.h"
#include "tests/support/process.h"
#include "tests/ui/dialog_fixture.h"
#include "tests/ui/template_cases.h"

namespace testing_support {
namespace {

HWND AsHwnd(void* native) { return static_cast<HWND>(native); }

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    const int length = ::GetClassNameW(window, name, 64);
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string TextOf(HWND window) {
    wchar_t text[256] = {};
    const int length = ::GetWindowTextW(window, text, 256);
    return ToUtf8(CString(text, length > 0 ? static_cast<size_t>(length) : 0));
}

// A rectangle in dialog units as pixels of this dialog, as the dialog manager converts it: the
// position and the size each on their own.
RECT DialogUnits(HWND dialog, int x, int y, int cx, int cy) {
    RECT units = {x, y, cx, cy};
    ::MapDialogRect(dialog, &units);
    return {units.left, units.top, units.left + units.right, units.top + units.bottom};
}

// A child's rectangle in its dialog's client coordinates.
RECT PlaceOf(HWND child) {
    RECT rect;
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<long> Corners(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

struct ExpectedWindow {
    const wchar_t* windowClass;
    DWORD style;
    // A border, which the dialog manager may turn into a sunken edge (WS_EX_CLIENTEDGE). The
    // progress bar draws its own frame, from the visual style or as a static edge, and may drop
    // the border style, so only the template (tests/app) shows its WS_BORDER.
    bool border;
};

// By template kind: the window class and the styles the control must carry.
ExpectedWindow WindowOfKind(const std::string& kind) {
    const DWORD child = WS_CHILD | WS_VISIBLE;
    if (kind == "DEFPUSHBUTTON") return {L"Button", child | WS_TABSTOP | BS_DEFPUSHBUTTON, false};
    if (kind == "PUSHBUTTON") return {L"Button", child | WS_TABSTOP, false};
    if (kind == "LTEXT") return {L"Static", child | WS_GROUP, false};
    if (kind == "EDITTEXT") return {L"Edit", child | WS_TABSTOP | ES_AUTOHSCROLL, true};
    return {PROGRESS_CLASSW, child, false};
}

TEST_F(DialogTest, WindowStandsAsTheTemplateSays) {
    Run([&](DialogDriver& d) {
        const HWND dialog = AsHwnd(d.Window());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(TextOf(dialog), "Vanterel by:Orrisdale");
        RECT client;
        ::GetClientRect(dialog, &client);
        EXPECT_EQ(Corners(client), Corners(DialogUnits(dialog, 0, 0, 320, 200)));
        const LONG_PTR style = ::GetWindowLongPtrW(dialog, GWL_STYLE);
        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME),
                  WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
        EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
        EXPECT_TRUE(::GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);

        // Both icons are the application's icon at the standard size.
        const HICON icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0)), icon);
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)), icon);

        // Each control with its class, styles, text and place, in template order but for the
        // labels: each stands right before the box or bar below it, where the system's
        // accessibility layer looks for their names. No label is a tab stop, so the tab order
        // stays the template's.
        const std::vector<size_t> windowOrder = {0, 1, 2, 4, 3, 5, 7, 6, 8, 9};
        ASSERT_EQ(windowOrder.size(), kControls.size());
        const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
        HWND child = ::GetWindow(dialog, GW_CHILD);
        for (const size_t index : windowOrder) {
            const ExpectedControl& expected = kControls[index];
            SCOPED_TRACE(expected.text);
            ASSERT_NE(child, nullptr);
            const ExpectedWindow window = WindowOfKind(expected.kind);
            EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), window.windowClass), 0);
            EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(child, GWL_STYLE)) & window.style,
                      window.style);
            if (window.border) {
                EXPECT_TRUE((::GetWindowLongPtrW(child, GWL_STYLE) & WS_BORDER) ||
                            (::GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
                    << std::hex << ::GetWindowLongPtrW(child, GWL_STYLE) << " "
                    << ::GetWindowLongPtrW(child, GWL_EXSTYLE);
            }
            EXPECT_EQ(::GetDlgCtrlID(child) & 0xFFFF, expected.id & 0xFFFF);
            if (expected.id != IDC_STATIC) {
                EXPECT_EQ(child, AsHwnd(d.Control(expected.id)));
            }
            EXPECT_EQ(Corners(PlaceOf(child)), Corners(DialogUnits(dialog, expected.x, expected.y,
                                                                   expected.cx, expected.cy)));
            const std::string text = expected.id == IDC_STATE ? "Spliting：" : expected.text;
            EXPECT_EQ(TextOf(child), text);
            if (!text.empty() && expected.id != IDC_SRC_PATH && expected.id != IDC_DES_PATH) {
                // The text fits its control in the dialog's font.
                const CString wide = FromUtf8(text);
                const HDC dc = ::GetDC(child);
                const HGDIOBJ previous = ::SelectObject(dc, font);
                SIZE extent = {};
                ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
                ::SelectObject(dc, previous);
                ::ReleaseDC(child, dc);
                RECT inside;
                ::GetClientRect(child, &inside);
                EXPECT_LE(extent.cx, inside.right - inside.left);
            }
            child = ::GetWindow(child, GW_HWNDNEXT);
        }
        EXPECT_EQ(child, nullptr) << "a control the template does not have";

        // Tab order: start, cancel, the two boxes, the two browse buttons, and round again.
        const std::vector<int> tabOrder = {IDC_START,    IDC_STOP,       IDC_SRC_PATH,
                                           IDC_DES_PATH, IDC_BROWSE_SRC, IDC_BROWSE_DES,
                                           IDC_START};
        for (size_t i = 0; i + 1 < tabOrder.size(); ++i) {
            const HWND next = ::GetNextDlgTabItem(dialog, AsHwnd(d.Control(tabOrder[i])), FALSE);
            EXPECT_EQ(next, AsHwnd(d.Control(tabOrder[i + 1]))) << "after " << tabOrder[i];
        }
        EXPECT_EQ(LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDC_START);
        EXPECT_EQ(d.FocusedControl(), IDC_START);
        PBRANGE range = {};
        ::SendMessageW(AsHwnd(d.Control(IDC_PROGRESS)), PBM_GETRANGE, FALSE,
                       reinterpret_cast<LPARAM>(&range));
        EXPECT_EQ((std::vector<int>{range.iLow, range.iHigh}), (std::vector<int>{0, 100}));
        EXPECT_EQ(d.ProgressValue(), 0);

        // Resizing by the border moves no control.
        const RECT start = PlaceOf(AsHwnd(d.Control(IDC_START)));
        RECT frame;
        ::GetWindowRect(dialog, &frame);
        // On the UI thread, which handles the resize before the call returns.
        RunOnWin32UiThread([&] {
            ::SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left + 120,
                           frame.bottom - frame.top + 80, SWP_NOMOVE | SWP_NOZORDER);
        });
        EXPECT_EQ(Corners(PlaceOf(AsHwnd(d.Control(IDC_START)))), Corners(start));
    });
}

TEST_F(DialogTest, EnterStartsAndQueryDragIconGivesTheIcon) {
    Run([&](DialogDriver& d) {
        const HWND dialog = AsHwnd(d.Window());
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0)),
                  AfxGetApp()->LoadIcon(IDR_MAINFRAME));
        d.Type(IDC_SRC_PATH, "");
        EXPECT_EQ(d.FocusedControl(), IDC_SRC_PATH);
        d.PressEnter();
        EXPECT_EQ(Boxes(), std::vector<std::string>{"owned-box 错误 | 源文件路径不存在"});
    });
}

// The box of this process owned by `owner`, or null; `except` is not one.
HWND OwnedBox(HWND owner, HWND except = nullptr) {
    struct Search {
        HWND owner;
        HWND except;
        HWND found;
    } search{owner, except, nullptr};
    ::EnumThreadWindows(
        ::GetWindowThreadProcessId(owner, nullptr),
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (window != s->except && ::GetWindow(window, GW_OWNER) == s->owner &&
                ::IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// With the real boxes: the start command's box is modal to the dialog, so the dialog takes no
// click while it is up, and is usable again once it is dismissed.
TEST_F(DialogTest, ClickOnDialogBlockedByItsBoxDoesNotCount) {
    SetErrorBoxHost(m_realBoxes);
    Run([&](DialogDriver& d) {
        const HWND dialog = AsHwnd(d.Window());
        std::atomic<bool> clickReturned{false};
        // The click returns only once its box is dismissed.
        std::thread clicking([&] {
            d.Click(IDC_START);
            clickReturned = true;
        });
        HWND box = nullptr;
        EXPECT_TRUE(d.WaitUntil([&] { return (box = OwnedBox(dialog)) != nullptr; }));
        if (box) {
            EXPECT_EQ(TextOf(box), "错误");
            bool textFound = false;
            for (HWND child = ::GetWindow(box, GW_CHILD); child;
                 child = ::GetWindow(child, GW_HWNDNEXT))
                textFound = textFound || TextOf(child) == "源文件路径不存在";
            EXPECT_TRUE(textFound);
            EXPECT_FALSE(::IsWindowEnabled(dialog));
            EXPECT_FALSE(clickReturned);
            EXPECT_EQ(d.VisibleErrorBoxes(), 1);
            // A second click on the blocked dialog does nothing: it returns once handled, with
            // no second box up. A click that opened one would return only with that box.
            std::atomic<bool> secondReturned{false};
            std::thread second([&] {
                d.Click(IDC_START);
                secondReturned = true;
            });
            EXPECT_TRUE(d.WaitUntil([&] { return secondReturned.load(); }))
                << "the click on the blocked dialog opened a box";
            EXPECT_EQ(d.VisibleErrorBoxes(), 1);
            // A second box, if any, is dismissed so that the click returns.
            if (const HWND nestedBox = secondReturned ? nullptr : OwnedBox(dialog, box)) {
                ::PostMessageW(nestedBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
            second.join();
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        EXPECT_TRUE(d.WaitUntil([&] { return clickReturned.load(); }));
        clicking.join();
        EXPECT_TRUE(::IsWindowEnabled(dialog));
        EXPECT_EQ(d.VisibleErrorBoxes(), 0);
    });
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// The worker's error box with the real host: opened without owner by the dialog's thread (which
// holds the foreground, so the box takes the keyboard from it) while the worker waits; it ends
// with the run's stop whether or not the dialog also takes boxes down, and none appears once the
// stop is raised.
TEST_F(DialogTest, WorkersBoxEndsWithItsRunsStop) {
    struct Case {
        const char* name;
        bool raisedBefore;
        bool dismissed;
    };
    const std::vector<Case> cases = {
        {"stop raised before the box", true, false},
        {"stop while the box is up", false, false},
        {"stop and the dialog's dismissal", false, true},
    };
    const DWORD uiThread = ::GetCurrentThreadId();
    Run([&](DialogDriver& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CStopFlag stop;
            if (c.raisedBefore) stop.Raise();
            std::atomic<bool> returned{false};
            std::thread worker([&] {
                m_realBoxes->ShowOwnerless(_T("文件拆分失败"), _T("错误"), stop);
                returned = true;
            });
            if (!c.raisedBefore) {
                HWND box = nullptr;
                EXPECT_TRUE(d.WaitUntil([&] {
                    return (box = ::FindWindowW(L"#32770", L"错误")) != nullptr &&
                           ::IsWindowVisible(box);
                }));
                EXPECT_EQ(::GetWindow(box, GW_OWNER), nullptr);
                EXPECT_EQ(::GetWindowThreadProcessId(box, nullptr), uiThread);
                // The dialog stays usable: the box has no owner to disable.
                EXPECT_TRUE(::IsWindowEnabled(AsHwnd(d.Window())));
                EXPECT_FALSE(returned);
                stop.Raise();
                if (c.dismissed) m_realBoxes->DismissOwnerless();
            }
            EXPECT_TRUE(d.WaitUntil([&] { return returned.load(); }));
            worker.join();
            EXPECT_TRUE(d.WaitUntil([&] { return d.VisibleErrorBoxes() == 0; }));
        }
    });
}

// The dialog's own window as the picker's owner, with its title, and a cancelled pick that leaves
// the box alone.
TEST_F(DialogTest, SystemPickerOwnedByTheDialogAndCancelled) {
    SetFolderPicker(m_realPicker);
    Run([&](DialogDriver& d) {
        const HWND dialog = AsHwnd(d.Window());
        d.Type(IDC_SRC_PATH, "kept");
        std::atomic<bool> clickReturned{false};
        std::thread clicking([&] {
            d.Click(IDC_BROWSE_SRC);
            clickReturned = true;
        });
        HWND picker = nullptr;
        EXPECT_TRUE(d.WaitUntil([&] { return (picker = OwnedBox(dialog)) != nullptr; }));
        if (picker) {
            bool titleFound = false;
            for (HWND child = ::GetWindow(picker, GW_CHILD); child;
                 child = ::GetWindow(child, GW_HWNDNEXT))
                titleFound = titleFound || TextOf(child) == "请选择源文件目录：";
            EXPECT_TRUE(titleFound);
            EXPECT_FALSE(::IsWindowEnabled(dialog));
            ::PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_TRUE(d.WaitUntil([&] { return clickReturned.load(); }));
        clicking.join();
        EXPECT_EQ(d.Text(IDC_SRC_PATH), "kept");
    });
}

}  // namespace
}  // namespace testing_support
