// The command-line front end: kestrova-split SOURCE TARGET runs the split job from a terminal,
// plans it (--dry-run) or checks a split (--verify).
#pragma once

#include <vector>

#include "cli/arguments.h"
#include "cli/exit_codes.h"
#include "cli/text_format.h"
#include "platform/cstring.h"

// Runs kestrova-split with `arguments` (program name first) and gives its exit code.
int SplitCliMain(std::vector<CString> arguments);
