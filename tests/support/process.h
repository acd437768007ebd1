// Test support: runs a program as a child process and captures what it writes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"

namespace testing_support {

// How a child process ended and what it wrote.
struct ProcessResult {
    bool exited = false;     // ended through exit (not killed, not timed out)
    int exitCode = -1;       // its exit status when `exited`
    int killedBySignal = 0;  // the signal that ended it, where the platform has signals
    bool timedOut = false;   // it was still running when the wait gave up and was killed
    std::string out;         // standard output, as written
    std::string err;         // standard error, as written
};

// A program started with standard input from the null device and both output streams captured.
// The child is killed and reaped if the object goes away while it still runs.
class ChildProcess {
  public:
    // Starts `program` with `arguments` (the program name is added in front). With
    // `errorToTerminal`, standard error is a pseudo-terminal, so the program sees an interactive
    // terminal there; standard output always goes to a file or pipe. Windows has no
    // pseudo-terminal to read back: there the start fails, and StartError() says so, mentioning
    // "pseudo-terminal".
    ChildProcess(const CString& program, const std::vector<CString>& arguments,
                 bool errorToTerminal = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started; StartError() then says why.
    bool Started() const;
    std::string StartError() const;

    // What the child has written to standard error so far.
    std::string ErrorSoFar() const;

    // Asks the child to stop as Ctrl-C does, or as a termination request does (SIGTERM on POSIX,
    // Ctrl-Break on Windows).
    void Interrupt();
    void Terminate();

    // Waits until the child has ended, at most `seconds`; a child still running then is killed and
    // the result says timedOut.
    ProcessResult Wait(double seconds = 120);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Why Terminate() cannot reach a child here (empty where it can): Wine's GenerateConsoleCtrlEvent
// refuses Ctrl-Break.
std::string TerminateUnavailable();

// Runs `program` with `arguments` to its end.
ProcessResult RunProcess(const CString& program, const std::vector<CString>& arguments);

// Polls `condition` until it holds or `seconds` pass; gives whether it held.
bool WaitFor(const std::function<bool()>& condition, double seconds = 30);

// The kestrova-split executable under test, from the environment variable KESTROVA_SPLIT_EXE;
// empty when it is not set.
CString SplitExecutable();

// Runs `body` in a copy of this process and gives the code it returns, or -1 when the copy could
// not be made or did not end normally. For checks that change the process itself (dropping
// privileges, lowering resource limits) without touching the test runner. POSIX only: Windows
// cannot copy a running process, so only *_posix_test.cpp files call it.
int RunInChildProcess(const std::function<int()>& body);

// The full path of the tool `name`, searched in the sbin and bin folders and then on PATH: root's
// tools lie in sbin folders that a test's PATH may leave out, and ChildProcess does not search
// PATH. Empty when none is found. POSIX only.
std::string FindTool(const std::string& name);

// The lines of a text, each without its line end ("\n" or "\r\n").
std::vector<std::string> Lines(const std::string& text);

}  // namespace testing_support
