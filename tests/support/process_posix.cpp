/*
 * Starts a child with posix_spawn and gathers its output once it has ended. Standard output goes
 * to an unlinked file; standard error goes to another such file or to a pseudo-terminal, which a
 * thread drains into a string under a mutex. Waiting and destruction follow one order: reap the
 * child, join the drain thread, then read or close the descriptors. The file also forks copies of
 * the test process and looks up tools and the program under test.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/spawn_posix.h"

extern char** environ;

namespace testing_support {
namespace {

// An unnamed file for one captured stream: created in the temporary folder and unlinked at once,
// so nothing is left behind however the test ends.
int CaptureFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrova-capture-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

// Opens a pseudo-terminal pair; the parent keeps the master side and reads from it.
bool OpenTerminal(int& master, int& slave) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        // The caller's descriptor is reset because the ChildProcess destructor closes every
        // descriptor that is not negative; a stale number would be closed twice.
        master = -1;
        return false;
    }
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        master = -1;
        return false;
    }
    return true;
}

}  // namespace

// Holds the child's state on the heap, so the drain thread's reference to it stays valid.
// Descriptors and pid are -1 until set. The mutex guards terminalText, the one member the drain
// thread writes; the rest belongs to the calling thread.
struct ChildProcess::Impl {
    pid_t pid = -1;
    std::string startError;
    int outFd = -1;
    int errFd = -1;
    int masterFd = -1;
    std::thread drain;  // reads the terminal while the child runs, so the child never blocks
    mutable std::mutex mutex;
    std::string terminalText;
    bool reaped = false;
    int status = 0;

    void Drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // EIO once the child's side is closed and everything it wrote has been read.
            if (n <= 0) return;
            // Locked after the read, not around it, so ErrorSoFar() is not held up while the child
            // is silent.
            std::lock_guard<std::mutex> lock(mutex);
            terminalText.append(buffer, static_cast<size_t>(n));
        }
    }

    // Remembers a successful reap, because a pid may be given to another process once it has been
    // waited for. Later calls return true without waiting again, and the signal senders check the
    // same flag.
    bool TryReap(bool block) {
        if (reaped || pid < 0) return reaped;
        reaped = ReapChild(pid, status, block);
        return reaped;
    }

    // Call this after the child has been reaped: the drain thread returns when the terminal's
    // other side is closed, so joining earlier would wait for as long as the child runs.
    void Finish() {
        if (drain.joinable()) drain.join();
    }
};

ChildProcess::ChildProcess(const CString& program, const std::vector<CString>& arguments,
                           bool errorToTerminal)
    : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    impl.outFd = CaptureFile();
    int slaveFd = -1;
    if (errorToTerminal) {
        if (!OpenTerminal(impl.masterFd, slaveFd)) {
            impl.startError = "no pseudo-terminal: " + std::string(std::strerror(errno));
            return;
        }
    } else {
        impl.errFd = CaptureFile();
    }
    if (impl.outFd < 0 || (!errorToTerminal && impl.errFd < 0)) {
        impl.startError = "no capture file: " + std::string(std::strerror(errno));
        if (slaveFd >= 0) ::close(slaveFd);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates made here do not carry close-on-exec, so the child keeps its standard streams
    // while the original descriptors vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, impl.outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorToTerminal ? slaveFd : impl.errFd,
                                     STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    StartWithDefaultSignals(attributes);

    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of words, so words must not change from here until the
    // spawn. The null pointer ends the list, as exec requires.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const int error =
        ::posix_spawn(&impl.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy has to go, or the master would never report the end of output and Drain()
    // would not return.
    if (slaveFd >= 0) ::close(slaveFd);
    if (error != 0) {
        impl.pid = -1;
        impl.startError = "posix_spawn " + program + ": " + std::strerror(error);
        return;
    }
    if (impl.masterFd >= 0) impl.drain = std::thread([&impl] { impl.Drain(); });
}

ChildProcess::~ChildProcess() {
    Impl& impl = *m_impl;
    // Tries a non-blocking reap first, so a child that has already ended is not signalled. After a
    // kill the reap blocks, which leaves no zombie and lets Finish() join.
    if (impl.pid > 0 && !impl.TryReap(false)) {
        ::kill(impl.pid, SIGKILL);
        impl.TryReap(true);
    }
    impl.Finish();
    for (const int fd : {impl.outFd, impl.errFd, impl.masterFd}) {
        if (fd >= 0) ::close(fd);
    }
}

bool ChildProcess::Started() const { return m_impl->pid > 0; }

std::string ChildProcess::StartError() const { return m_impl->startError; }

std::string ChildProcess::ErrorSoFar() const {
    if (m_impl->masterFd >= 0) {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        return m_impl->terminalText;
    }
    return ReadWhole(m_impl->errFd);
}

void ChildProcess::Interrupt() {
    if (Started() && !m_impl->reaped) ::kill(m_impl->pid, SIGINT);
}

void ChildProcess::Terminate() {
    if (Started() && !m_impl->reaped) ::kill(m_impl->pid, SIGTERM);
}

ProcessResult ChildProcess::Wait(double seconds) {
    Impl& impl = *m_impl;
    ProcessResult result;
    // A child that never started gives the default result: not exited, exit code -1, not timed out
    // and no output.
    if (!Started()) return result;
    if (!WaitFor([&] { return impl.TryReap(false); }, seconds)) {
        result.timedOut = true;
        ::kill(impl.pid, SIGKILL);
        impl.TryReap(true);
    }
    impl.Finish();
    // A child may exit by itself between the last poll and the kill. The timeout still wins then,
    // so exited and timedOut are never both true.
    if (WIFEXITED(impl.status) && !result.timedOut) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(impl.status);
    } else if (WIFSIGNALED(impl.status)) {
        result.killedBySignal = WTERMSIG(impl.status);
    }
    // Read after the reap and the join, when the child has written its last output and the
    // terminal text is complete.
    result.out = ReadWhole(impl.outFd);
    result.err = ErrorSoFar();
    return result;
}

int RunInChildProcess(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The code given when body throws. The exception must not travel on, or the copy would
        // carry on running the parent's tests.
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // The system passes on just the low 8 bits of the code, so a body returning 256 is seen as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TerminateUnavailable() { return std::string(); }

CString SplitExecutable() {
    const char* path = std::getenv("KESTROVA_SPLIT_EXE");
    return path ? CString(path) : CString();
}

std::string FindTool(const std::string& name) {
    std::string folders = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH")) folders += ":" + std::string(path);
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        // Empty entries, as in "/bin::/opt", are skipped; without the length check they would be
        // searched as the root folder. The fixed folders come first and so win over PATH.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

}  // namespace testing_support
