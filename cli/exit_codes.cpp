/*
 * Maps a stop request to the exit status shells use for a signal, 128 plus its number: SIGINT is
 * 2, giving 130.
 */
#include "cli/exit_codes.h"

int StopExitCode(console::StopRequest request) {
    switch (request) {
        case console::StopRequest::kInterrupt:
            return kExitInterrupted;
        case console::StopRequest::kTerminate:
            return kExitTerminated;
        case console::StopRequest::kHangUp:
            return kExitHungUp;
        case console::StopRequest::kNone:
            break;
    }
    return kExitFailures;
}
