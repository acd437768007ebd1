// The Win32 half of the dialog driver, for checks of drops that only Windows has.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/cstring.h"

namespace testing_support {

// A drop as the system hands it to a window with WM_DROPFILES: a DROPFILES block with the drop
// point, followed by the paths, each ended by a null and the list by one more; the paths in UTF-16
// (`wide`) or in the ANSI code page. `nonClient`: `at` is a point of the frame, in screen
// coordinates. The window's handling releases it.
HGLOBAL MakeDropFiles(const std::vector<CString>& paths, POINT at, bool nonClient, bool wide);

}  // namespace testing_support
