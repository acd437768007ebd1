// The terminal a command-line program runs in: its arguments, its error stream and the signals
// that ask it to stop.
#pragma once

#include <vector>

#include "platform/cstring.h"

// Runs `fn(arguments)` as the program's entry point, arguments in native text, program name
// first, and gives its result as the exit code.
#ifdef _WIN32
#define KESTROVA_CONSOLE_MAIN(fn) \
    int wmain(int argc, wchar_t** argv) { return fn(std::vector<CString>(argv, argv + argc)); }
#else
#define KESTROVA_CONSOLE_MAIN(fn) \
    int main(int argc, char** argv) { return fn(std::vector<CString>(argv, argv + argc)); }
#endif

namespace console {

// True when standard error is an interactive terminal.
bool ErrorIsTerminal();

// Writes text unchanged to standard output or standard error.
void WriteOut(const CString& text);
void WriteError(const CString& text);

// Makes a write to a standard stream that nobody reads fail quietly instead of ending the process
// (a pipe whose reader has gone), and puts the null device in the place of a stream that was not
// open, so that no file the program opens later takes its place and receives its messages. Call
// first, before anything is written or opened.
void GuardStandardStreams();

// kInterrupt: Ctrl-C. kTerminate: a termination request (SIGTERM; Ctrl-Break and the console's
// closing on Windows). kHangUp: the terminal went away (SIGHUP; Windows has none).
enum class StopRequest { kNone, kInterrupt, kTerminate, kHangUp };

// Turns Ctrl-C, termination and hang-up requests into StopRequests for WaitForStop instead of
// ending the process. Call on the main thread before any other thread starts.
void CatchStopRequests();

// Waits up to `milliseconds` for a stop request and gives it, or kNone.
StopRequest WaitForStop(int milliseconds);

}  // namespace console
