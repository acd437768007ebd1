// The terminal a command-line program runs in: its arguments, its two output streams and the
// signals that ask it to stop.
#pragma once

#include <cstddef>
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

enum class Stream { kOut, kError };

// What one write to a standard stream gave.
struct WriteResult {
    size_t taken = 0;  // units of the text the stream took
    int error = 0;     // the system's code of a write that failed (ErrorText), 0 when none did
};

// Writes the front of `text` (`size` units), as much as `stream` takes without waiting for its
// reader: nothing (taken 0, error 0) when a pipe or terminal is full. On POSIX a pipe, a FIFO
// or a terminal is written through a description of its own opened non-blocking (the shared one
// stays as it is, for the shell and the other processes on it), a socket with a non-blocking
// send; a file or another device is written as it is, since it waits for no reader. Windows has
// no such write for the standard handles: there the whole text is written, which may wait.
// Only for one thread, the one that waits in WaitForStop.
WriteResult WriteSome(Stream stream, const TCHAR* text, size_t size);

// Makes a write to a standard stream that nobody reads fail with an error instead of ending the
// process (a pipe whose reader has gone), and fills the place of a stream that was not open, so
// that no file the program opens later takes its place and receives its messages. A write to an
// output stream that was not open still fails (POSIX: EBADF), as it would have. Call first,
// before anything is written or opened.
void GuardStandardStreams();

// kInterrupt: Ctrl-C. kTerminate: a termination request (SIGTERM; Ctrl-Break and the console's
// closing on Windows). kHangUp: the terminal went away (SIGHUP; Windows has none).
enum class StopRequest { kNone, kInterrupt, kTerminate, kHangUp };

// Turns Ctrl-C, termination and hang-up requests into StopRequests for WaitForStop instead of
// ending the process. Call on the main thread before any other thread starts.
void CatchStopRequests();

// Waits up to `milliseconds` (below 0: with no limit) for a stop request and gives it, or kNone.
// It also ends, giving kNone, when a stream asked for (`out`, `error`) can take more, when a
// worker thread ends and after WakeWaiter(). Each request is given once.
StopRequest WaitForStop(int milliseconds, bool out = false, bool error = false);

// Ends the WaitForStop under way, or the next one, early. Any thread may call it; it waits for
// nothing.
void WakeWaiter();

}  // namespace console
