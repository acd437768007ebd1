// What a screen reader announces of the Windows dialog, read through the system's accessibility
// layer (oleacc) as a screen reader reads it: each box by its label, the buttons by their texts.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>:
#include <oleacc.h>

#include "platform/win32/win32_backend.h"
#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

HWND AsHwnd(void* native) { return static_cast<HWND>(native); }

// The name of the control's client object as oleacc gives it; "<none>" when it gives none.
std::string AnnouncedName(HWND control) {
    std::string name = "<none>";
    RunOnWin32UiThread([&] {
        IAccessible* accessible = nullptr;
        // __uuidof: the import library's IID_IAccessible is no data this linker resolves.
        if (FAILED(::AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&accessible))) ||
            !accessible)
            return;
        VARIANT self;
        ::VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR text = nullptr;
        if (accessible->get_accName(self, &text) == S_OK && text) {
            name = ToUtf8(CString(text, ::SysStringLen(text)));
        }
        if (text) ::SysFreeString(text);
        accessible->Release();
    });
    return name;
}

TEST_F(DialogTest, ControlsAnnouncedByTheirLabelsAndTexts) {
    struct Case {
        int id;
        std::string name;
    };
    // The template lists both labels before both boxes; the window layer puts each label right
    // before its box, where the accessibility layer looks for a box's name.
    const std::vector<Case> cases = {
        {IDC_SRC_PATH, "Source file path"},
        {IDC_DES_PATH, "Target file path"},
        {IDC_START, "开始拆分"},
        {IDC_STOP, "取消"},
        {IDC_BROWSE_SRC, "浏览"},
        {IDC_BROWSE_DES, "浏览"},
    };
    Run([&](DialogDriver& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            EXPECT_EQ(AnnouncedName(AsHwnd(d.Control(c.id))), c.name);
        }
    });
}

TEST_F(DialogTest, ProgressBarAnnouncedWithTheStatusLine) {
    Run([&](DialogDriver& d) {
        const std::string name = AnnouncedName(AsHwnd(d.Control(IDC_PROGRESS)));
        if (UnderWine() && name == "<none>") {
            GTEST_SKIP() << "Wine's accessibility layer names no progress bar after the label "
                            "before it, so the bar's name cannot be read here";
        }
        EXPECT_EQ(name, d.Text(IDC_STATE));
    });
}

}  // namespace
}  // namespace testing_support
