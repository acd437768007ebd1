// The dialog template table generated from the resource script, which the Linux window is built
// from and which the Windows window tests compare with.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/window.h"
#include "tests/ui/template_cases.h"

namespace testing_support {
namespace {

// Looks the dialog's template up by id, checks its own fields against literals, then walks its
// items in step with kControls. Controls are matched by position, so a changed order fails even
// between the two labels that share IDC_STATIC. Class names and item styles, which kControls does
// not hold, are checked by index at the end.
TEST(DialogTemplateTable, MatchesTheMainDialog) {
    const DialogTemplate* tmpl = FindDialogTemplate(IDD_KESTROVA_DIALOG);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(FindDialogTemplate(IDD_KESTROVA_DIALOG + 1), nullptr);
    EXPECT_EQ(std::string(tmpl->caption), "Vanterel by:Orrisdale");
    EXPECT_EQ((std::vector<int>{tmpl->x, tmpl->y, tmpl->cx, tmpl->cy}),
              (std::vector<int>{0, 0, 320, 200}));
    EXPECT_EQ(std::string(tmpl->fontName), "MS Shell Dlg");
    EXPECT_EQ(tmpl->pointSize, 9);
    EXPECT_EQ(std::string(tmpl->styles),
              "DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | "
              "WS_THICKFRAME");
    EXPECT_EQ(std::string(tmpl->exStyles), "WS_EX_APPWINDOW");
    // Fatal on a mismatch, because the loop and the fixed indices below read items up to 9, the
    // last of ten.
    ASSERT_EQ(tmpl->itemCount, kControls.size());
    for (size_t i = 0; i < kControls.size(); ++i) {
        const DialogItemTemplate& item = tmpl->items[i];
        const ExpectedControl& expected = kControls[i];
        SCOPED_TRACE(expected.text);
        EXPECT_EQ(item.id, expected.id);
        EXPECT_STREQ(item.kind, expected.kind);
        EXPECT_STREQ(item.text, expected.text);
        EXPECT_EQ((std::vector<int>{item.x, item.y, item.cx, item.cy}),
                  (std::vector<int>{expected.x, expected.y, expected.cx, expected.cy}));
    }
    // Item 6 is the progress bar, whose kind is the generic CONTROL, so only the class name tells
    // what it is.
    EXPECT_STREQ(tmpl->items[6].className, "msctls_progress32");
    EXPECT_STREQ(tmpl->items[6].styles, "WS_BORDER");
    EXPECT_STREQ(tmpl->items[4].styles, "ES_AUTOHSCROLL");
}

}  // namespace
}  // namespace testing_support
