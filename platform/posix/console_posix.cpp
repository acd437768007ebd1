#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/console.h"

namespace console {
namespace {

void WriteAll(int fd, const CString& text) {
    const char* data = text.data();
    size_t size = text.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// SIGINT, SIGTERM and SIGHUP ask to stop. SIGURG is what a worker thread sends its process when it
// ends (thread_posix.cpp): it ends a wait early, so the caller sees the end of the run at once.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGURG);
    return set;
}

}  // namespace

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteOut(const CString& text) { WriteAll(STDOUT_FILENO, text); }

void WriteError(const CString& text) { WriteAll(STDERR_FILENO, text); }

void GuardStandardStreams() {
    // A closed reader then gives EPIPE to the write, which WriteAll gives up on, and the run goes
    // on: its files matter more than its messages.
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open gives the lowest free descriptor, which is this one: the ones below are open.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
}

void CatchStopRequests() {
    // Blocked here, the signals stay pending for sigtimedwait; threads started later inherit the
    // mask, so no thread is interrupted by them.
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopRequest WaitForStop(int milliseconds) {
    const sigset_t set = StopSignals();
    const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    const int signal = ::sigtimedwait(&set, nullptr, &timeout);
    if (signal == SIGINT) return StopRequest::kInterrupt;
    if (signal == SIGTERM) return StopRequest::kTerminate;
    if (signal == SIGHUP) return StopRequest::kHangUp;
    return StopRequest::kNone;
}

}  // namespace console
