// The main dialog's controls as the template gives them, for the template and window tests.
#pragma once

#include <vector>

#include "ui/resource.h"

namespace testing_support {

struct ExpectedControl {
    int id;
    const char* kind;
    const char* text;
    int x, y, cx, cy;
};

// The main dialog's controls in template order, which is also the tab order.
inline const std::vector<ExpectedControl> kControls = {
    {IDC_START, "DEFPUSHBUTTON", "开始拆分", 209, 179, 50, 14},
    {IDC_STOP, "PUSHBUTTON", "取消", 263, 179, 50, 14},
    {IDC_STATIC, "LTEXT", "Source file path", 53, 41, 50, 8},
    {IDC_STATIC, "LTEXT", "Target file path", 53, 86, 50, 8},
    {IDC_SRC_PATH, "EDITTEXT", "", 53, 57, 207, 14},
    {IDC_DES_PATH, "EDITTEXT", "", 53, 102, 207, 14},
    {IDC_PROGRESS, "CONTROL", "", 53, 141, 207, 14},
    {IDC_STATE, "LTEXT", "Split state：", 52, 126, 207, 14},
    {IDC_BROWSE_SRC, "PUSHBUTTON", "浏览", 263, 57, 50, 14},
    {IDC_BROWSE_DES, "PUSHBUTTON", "浏览", 263, 102, 50, 14},
};

}  // namespace testing_support
