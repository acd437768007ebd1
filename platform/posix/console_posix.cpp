#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/console.h"

namespace console {
namespace {

// SIGINT, SIGTERM and SIGHUP ask to stop. SIGURG is what a worker thread sends its process when it
// ends (thread_posix.cpp), and what WakeWaiter() sends: it ends a wait early, so the caller sees
// the end of the run, or lines to write, at once.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGURG);
    return set;
}

// The stop requests caught and not yet given. The handler runs only inside WaitForStop's ppoll,
// the one place where these signals are not blocked, so nothing else touches these meanwhile.
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_terminated = 0;
volatile sig_atomic_t g_hungUp = 0;

void OnStopSignal(int signal) {
    if (signal == SIGINT) g_interrupted = 1;
    if (signal == SIGTERM) g_terminated = 1;
    if (signal == SIGHUP) g_hungUp = 1;
}

StopRequest TakeCaught() {
    if (g_interrupted) {
        g_interrupted = 0;
        return StopRequest::kInterrupt;
    }
    if (g_terminated) {
        g_terminated = 0;
        return StopRequest::kTerminate;
    }
    if (g_hungUp) {
        g_hungUp = 0;
        return StopRequest::kHangUp;
    }
    return StopRequest::kNone;
}

// How a standard stream is written without waiting for its reader.
enum class WriteWay {
    kPlain,        // a file or a device other than a terminal: it takes everything at once
    kNonBlocking,  // a pipe, FIFO or terminal, through a non-blocking description of its own
    kSocket,       // a socket: send() with MSG_DONTWAIT
    kPolled,       // a pipe, FIFO or terminal that could not be opened again: poll, then at most
                   // PIPE_BUF bytes, which a pipe that polls writable takes at once
};

struct StreamWriter {
    bool ready = false;
    WriteWay way = WriteWay::kPlain;
    int fd = -1;  // where the writes go
};

StreamWriter g_writers[2];

// O_NONBLOCK on the standard descriptor itself would change the description the shell and the
// other processes on the terminal or pipe share (a shell reading a terminal left non-blocking
// gets EAGAIN), and would stay so if this process ended without undoing it. A description of its
// own, opened through /proc, is non-blocking for this process alone; for a file it would have an
// offset of its own, which is why files are written as they are.
StreamWriter& Writer(Stream stream) {
    StreamWriter& writer = g_writers[stream == Stream::kOut ? 0 : 1];
    if (writer.ready) return writer;
    writer.ready = true;
    const int fd = stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO;
    writer.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return writer;  // the write gives the error
    if (S_ISSOCK(st.st_mode)) {
        writer.way = WriteWay::kSocket;
        return writer;
    }
    if (!S_ISFIFO(st.st_mode) && ::isatty(fd) != 1) return writer;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // A FIFO whose reader has gone refuses a non-blocking opening (ENXIO); polled, its writes
    // give EPIPE at once.
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat ownSt;
    if (own >= 0 && ::fstat(own, &ownSt) == 0 && ownSt.st_dev == st.st_dev &&
        ownSt.st_ino == st.st_ino) {
        writer.way = WriteWay::kNonBlocking;
        writer.fd = own;
        return writer;
    }
    if (own >= 0) ::close(own);
    writer.way = WriteWay::kPolled;
    return writer;
}

}  // namespace

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

WriteResult WriteSome(Stream stream, const TCHAR* text, size_t size) {
    const StreamWriter& writer = Writer(stream);
    WriteResult result;
    if (size == 0) return result;
    for (;;) {
        ssize_t n;
        switch (writer.way) {
            case WriteWay::kSocket:
                n = ::send(writer.fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            case WriteWay::kPolled: {
                pollfd item{writer.fd, POLLOUT, 0};
                if (::poll(&item, 1, 0) == 0) return result;
                n = ::write(writer.fd, text, size < PIPE_BUF ? size : PIPE_BUF);
                break;
            }
            default:
                n = ::write(writer.fd, text, size);
                break;
        }
        if (n >= 0) {
            result.taken = static_cast<size_t>(n);
            return result;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) result.error = errno;
        return result;
    }
}

void GuardStandardStreams() {
    // A closed reader then gives EPIPE to the write, which the program reports as a write error,
    // and the run goes on: its files matter more than its messages.
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open gives the lowest free descriptor, which is this one: the ones below are open.
        // Opened for reading only, also for the output streams: a write there still fails with
        // EBADF, as it would on the closed descriptor, so that output sent to a stream that was
        // closed is a write error (as coreutils has it), not lost in the null device.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
}

void CatchStopRequests() {
    // Blocked here, in every thread started later too (they inherit the mask), the signals stay
    // pending until WaitForStop lets them in for the span of its ppoll: no other thread is
    // interrupted by them, and none arrives between a check and the wait.
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGURG})
        ::sigaction(signal, &action, nullptr);
}

StopRequest WaitForStop(int milliseconds, bool out, bool error) {
    StopRequest request = TakeCaught();
    if (request != StopRequest::kNone) return request;
    pollfd items[2];
    nfds_t count = 0;
    const bool wanted[2] = {out, error};
    for (int i = 0; i < 2; ++i) {
        if (!wanted[i]) continue;
        const StreamWriter& writer = Writer(i == 0 ? Stream::kOut : Stream::kError);
        // A file takes what it is given at once: nothing to wait for, but the signals are still
        // looked at.
        if (writer.way == WriteWay::kPlain) milliseconds = 0;
        items[count++] = pollfd{writer.fd, POLLOUT, 0};
    }
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGURG}) sigdelset(&mask, signal);
    const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::ppoll(items, count, milliseconds < 0 ? nullptr : &timeout, &mask);
    return TakeCaught();
}

void WakeWaiter() { ::kill(::getpid(), SIGURG); }

}  // namespace console
