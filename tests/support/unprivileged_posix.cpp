/*
 * Forks a child that drops root, runs the body and sends its text back through a pipe, while its
 * exit code tells the parent how far it got. The parent reads the pipe to its end before it waits,
 * because a child with more text than the pipe holds would otherwise block forever.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// Exit codes agreed between child and parent; 0 means that the whole text was written.
constexpr int kCannotDrop = 3;
constexpr int kBodyThrew = 4;
constexpr int kCannotReport = 5;
constexpr int kCannotReach = 6;

// A write may take only part of the text or be interrupted by a signal, so it goes on from the
// bytes already done.
bool WriteAllTo(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

UnprivilegedRun RunUnprivileged(const std::function<std::string()>& body,
                                const CString& mustReach) {
    UnprivilegedRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.reason = "cannot create a pipe to the child";
        return run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.reason = "cannot fork a child";
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The user goes last, because after setuid the process has no right left to change its
        // groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(kCannotDrop);
        }
        struct stat st;
        // Runs after the drop, so the lookup meets the permissions of the ordinary user.
        if (!mustReach.empty() && (::stat(mustReach.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            ::_exit(kCannotReach);
        }
        std::string output;
        try {
            output = body();
        } catch (...) {
            ::_exit(kBodyThrew);
        }
        ::_exit(WriteAllTo(fds[1], output) ? 0 : kCannotReport);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        // Gives 0 once no write end is open, which is why the parent closed its own copy before
        // this loop.
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        run.reason = "the child ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) == kCannotDrop) {
        run.noDrop = true;
        run.reason = "the child could not switch to user and group 65534";
    } else if (WEXITSTATUS(status) == kCannotReach) {
        run.noDrop = true;
        run.reason = "user 65534 cannot reach " + mustReach;
    } else if (WEXITSTATUS(status) != 0) {
        // Covers a body that threw (4) and text that could not be sent (5); ran stays false,
        // though output may hold a part.
        run.reason = "the child failed with exit code " + std::to_string(WEXITSTATUS(status));
    } else {
        run.ran = true;
    }
    return run;
}

}  // namespace testing_support
