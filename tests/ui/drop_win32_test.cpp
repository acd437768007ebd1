// Drops that only Windows has: the dialog takes dropped files from the system (what Explorer and
// Wine's X11 drag and drop look for), a drop whose paths come in the ANSI code page, and a drop on
// the frame rather than among the controls.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/win32_backend.h"
#include "tests/ui/dialog_driver_win32.h"
#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

HWND AsHwnd(void* native) { return static_cast<HWND>(native); }

TEST_F(DialogTest, DialogTakesDroppedFilesFromTheSystem) {
    Run([&](DialogDriver& d) {
        const HWND dialog = AsHwnd(d.Window());
        EXPECT_TRUE(::GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    });
}

TEST_F(DialogTest, DropsAsTheSystemHandsThemOver) {
    const CString folder = m_temp / _T("ansi folder");
    const CString target = m_temp / _T("target");
    MakeDirs(folder);
    MakeDirs(target);
    const CString file = Join(target, _T("a.txt"));
    WriteFile(file, "x");
    struct Case {
        const char* name;
        bool wide;
        bool onTheFrame;
        int landsOn;
        CString item;
        int box;
        CString expected;
    };
    const std::vector<Case> cases = {
        {"ANSI paths on the source box", false, false, IDC_SRC_PATH, folder, IDC_SRC_PATH, folder},
        {"ANSI paths on the target box", false, false, IDC_DES_PATH, file, IDC_DES_PATH, target},
        {"on the frame", true, true, IDC_DES_PATH, folder, IDC_SRC_PATH, folder},
    };
    Run([&](DialogDriver& d) {
        const HWND dialog = AsHwnd(d.Window());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            d.Type(IDC_SRC_PATH, "kept");
            d.Type(IDC_DES_PATH, "kept");
            RunOnWin32UiThread([&] {
                RECT place;
                ::GetWindowRect(AsHwnd(d.Control(c.landsOn)), &place);
                POINT at = {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
                ::ScreenToClient(dialog, &at);
                // On the frame the system marks the point as outside the client area; here it
                // is the target box's, which a drop read as one among the controls would fill.
                ::SendMessageW(
                    dialog, WM_DROPFILES,
                    reinterpret_cast<WPARAM>(MakeDropFiles({c.item}, at, c.onTheFrame, c.wide)), 0);
            });
            EXPECT_EQ(d.Text(c.box), ToUtf8(c.expected));
            EXPECT_EQ(d.Text(c.box == IDC_SRC_PATH ? IDC_DES_PATH : IDC_SRC_PATH), "kept");
        }
    });
}

}  // namespace
}  // namespace testing_support
