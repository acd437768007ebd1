// The exit codes of kestrova-split, and the one a stop request gives.
#pragma once

#include "platform/console.h"

// Exit codes of kestrova-split.
enum CliExit : int {
    kExitSuccess = 0,   // every file under the source was copied, listed and recorded
    kExitFailures = 1,  // some copy, listing or manifest failed, or some file or folder was
                        // skipped (each was reported)
    kExitBadInput = 2,  // wrong arguments, a folder that does not pass its check, or a target
                        // another run holds
    kExitHungUp = 129,  // stopped because the terminal went away (SIGHUP)
    kExitInterrupted = 130,
    kExitTerminated = 143,
};

// The exit code of a run that `request` stopped: 129, 130 or 143; kExitFailures for kNone, a run
// that stopped without one.
int StopExitCode(console::StopRequest request);
