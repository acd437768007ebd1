// The dialog with the keyboard alone: Tab reaches every command and box in the order they are
// read, and Space presses the focused button.
#include <gtest/gtest.h>

#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

TEST_F(DialogTest, TabReachesEveryControlAndSpacePressesIt) {
    const CString picked = m_temp / _T("picked");
    MakeDirs(picked);
    m_picker.Answer(picked);
    Run([&](DialogDriver& d) {
        const std::vector<int> order = {IDC_STOP,       IDC_SRC_PATH,   IDC_DES_PATH,
                                        IDC_BROWSE_SRC, IDC_BROWSE_DES, IDC_START};
        ASSERT_EQ(d.FocusedControl(), IDC_START);
        for (const int next : order) {
            d.PressTab();
            EXPECT_EQ(d.FocusedControl(), next);
        }
        // Round to the target's browse button and press it.
        for (int i = 0; i < 5; ++i) d.PressTab();
        ASSERT_EQ(d.FocusedControl(), IDC_BROWSE_DES);
        d.PressSpace();
        EXPECT_EQ(d.Text(IDC_DES_PATH), ToUtf8(picked));
    });
    EXPECT_EQ(m_picker.m_titles, std::vector<std::string>{"请选择目标文件目录："});
}

}  // namespace
}  // namespace testing_support
