// Test support for the POSIX-only runs of kestrova-split: a child whose standard output or error
// is in a state ChildProcess does not make (closed, a pipe nobody reads, a descriptor the test
// holds the other end of, a full device) and that can be sent any signal, such as the SIGHUP of
// a terminal that went away.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "tests/support/process.h"
#include "tests/support/spawn_posix.h"

extern char** environ;

namespace testing_support {

// Where the child's standard error goes.
enum class ErrorTarget {
    kCaptured,    // a file the test reads afterwards
    kClosed,      // nowhere: descriptor 2 is not open in the child
    kUnreadPipe,  // a pipe whose reading end is closed, as after `| head` has ended
    kGiven,       // a descriptor the test opened
};

inline const char* ErrorTargetName(ErrorTarget target) {
    switch (target) {
        case ErrorTarget::kCaptured:
            return "captured";
        case ErrorTarget::kClosed:
            return "closed";
        case ErrorTarget::kUnreadPipe:
            return "pipe nobody reads";
        case ErrorTarget::kGiven:
            return "given";
    }
    return "?";
}

// PosixChild's `outFd` for a child whose standard output is not open, as after `>&-`.
constexpr int kClosedOutput = -2;

// A child process started with standard input on the null device, standard output on it or on a
// descriptor given, standard error as asked, with no blocked signals and default signal handling.
// Killed and reaped if the object goes away while it still runs.
class PosixChild {
  public:
    PosixChild(const CString& program, const std::vector<CString>& arguments, ErrorTarget target)
        : PosixChild(program, arguments, -1, target, -1) {}

    // Standard output on `outFd` (-1: the null device, kClosedOutput: not open); standard error
    // on `errFd` with ErrorTarget::kGiven. The descriptors stay the caller's.
    PosixChild(const CString& program, const std::vector<CString>& arguments, int outFd,
               ErrorTarget target, int errFd) {
        if (target == ErrorTarget::kCaptured) {
            const char* base = std::getenv("TMPDIR");
            std::string pattern =
                std::string(base && *base ? base : "/tmp") + "/kestrova-stderr-XXXXXX";
            m_errFd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (m_errFd < 0) {
                m_startError = "no capture file: " + std::string(std::strerror(errno));
                return;
            }
            ::unlink(pattern.c_str());
        }
        int pipeFds[2] = {-1, -1};
        if (target == ErrorTarget::kUnreadPipe) {
            if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
                m_startError = "no pipe: " + std::string(std::strerror(errno));
                return;
            }
            // Nobody will ever read: every write the child makes there fails with EPIPE, and
            // raises SIGPIPE unless the child ignores it.
            ::close(pipeFds[0]);
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (outFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        } else if (outFd == kClosedOutput) {
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        if (target == ErrorTarget::kGiven) {
            posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
        } else if (target == ErrorTarget::kCaptured) {
            posix_spawn_file_actions_adddup2(&actions, m_errFd, STDERR_FILENO);
        } else if (target == ErrorTarget::kClosed) {
            posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        } else {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        }

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        StartWithDefaultSignals(attributes);

        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int error =
            ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        if (error != 0) {
            m_pid = -1;
            m_startError = "posix_spawn " + program + ": " + std::strerror(error);
        }
    }

    ~PosixChild() {
        if (m_pid > 0 && !TryReap(false)) {
            ::kill(m_pid, SIGKILL);
            TryReap(true);
        }
        if (m_errFd >= 0) ::close(m_errFd);
    }
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    bool Started() const { return m_pid > 0; }
    std::string StartError() const { return m_startError; }

    void Signal(int signal) {
        if (Started() && !m_reaped) ::kill(m_pid, signal);
    }

    // What the child has written to a captured standard error so far.
    std::string ErrorSoFar() const { return ReadWhole(m_errFd); }

    // Waits until the child has ended, at most `seconds`; a child still running then is killed
    // and the result says timedOut. `out` stays empty: the test reads what it gave as standard
    // output itself.
    ProcessResult Wait(double seconds = 120) {
        ProcessResult result;
        if (!Started()) return result;
        if (!WaitFor([&] { return TryReap(false); }, seconds)) {
            result.timedOut = true;
            ::kill(m_pid, SIGKILL);
            TryReap(true);
        }
        if (WIFEXITED(m_status) && !result.timedOut) {
            result.exited = true;
            result.exitCode = WEXITSTATUS(m_status);
        } else if (WIFSIGNALED(m_status)) {
            result.killedBySignal = WTERMSIG(m_status);
        }
        result.err = ErrorSoFar();
        return result;
    }

  private:
    bool TryReap(bool block) {
        if (m_reaped || m_pid < 0) return m_reaped;
        m_reaped = ReapChild(m_pid, m_status, block);
        return m_reaped;
    }

    pid_t m_pid = -1;
    std::string m_startError;
    int m_errFd = -1;
    bool m_reaped = false;
    int m_status = 0;
};

}  // namespace testing_support
