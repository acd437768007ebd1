// Test support: how the tests start child programs on POSIX and read what they wrote.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

// Sets `attributes` so that the child starts with no blocked signals and the default handling of
// the stop signals and SIGPIPE, whatever the test runner inherited (a shell's background job
// ignores SIGINT, for one).
inline void StartWithDefaultSignals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Everything in the file `fd` from its start, whatever its read position (a child's captured
// output, read while the child may still write to it); empty for -1.
inline std::string ReadWhole(int fd) {
    std::string text;
    if (fd < 0) return text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

// Collects the child `pid` once it has ended, waiting for that when `block`; true once collected,
// with its wait status in `status`.
inline bool ReapChild(pid_t pid, int& status, bool block) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        return r == pid;
    }
}

}  // namespace testing_support
