// The three ways kestrova-split runs: each runs its job, then prints what came of it, as text or
// as JSON, and gives the exit code. The arguments are read and the folders of a split or a plan
// checked before.
#pragma once

#include "cli/arguments.h"
#include "cli/messages.h"

// kestrova-split SOURCE TARGET, with --resume, --link and --jobs (split_mode.cpp).
int RunSplitMode(const CliOptions& options, Messages& messages);

// kestrova-split --dry-run: collects and plans, and prints the plan (plan_mode.cpp).
int RunPlanMode(const CliOptions& options, Messages& messages);

// kestrova-split --verify TARGET [SOURCE] (verify_mode.cpp).
int RunVerifyMode(const CliOptions& options, Messages& messages);
