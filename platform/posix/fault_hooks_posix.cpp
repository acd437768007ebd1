// The system calls of the file services that a test can make fail on purpose, and count: the
// failure paths and fallbacks that no file system here gives on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/posix/file_system_faults.h"
#include "platform/posix/file_system_posix.h"

namespace fsvc {
namespace {

// The failures a test has asked for on this thread, per kind of call: the error and how many
// calls are still to fail; and how many calls of each kind this thread has made.
constexpr int kFaultKinds = 6;
struct FaultState {
    int error = 0;
    int remaining = 0;
    int calls = 0;
};
thread_local FaultState t_faults[kFaultKinds] = {};

// Counts the call and gives true, with errno set, when a test asked it to fail.
bool Faulted(faults::Call call) {
    FaultState& fault = t_faults[static_cast<int>(call)];
    ++fault.calls;
    if (fault.remaining == 0) return false;
    --fault.remaining;
    errno = fault.error;
    return true;
}

}  // namespace

namespace posix {

int CheckedClose(int fd) {
    const int result = ::close(fd);
    return Faulted(faults::Call::kClose) ? -1 : result;
}

ssize_t WriteSome(int fd, const char* data, size_t size) {
    return Faulted(faults::Call::kWrite) ? -1 : ::write(fd, data, size);
}

ssize_t KernelCopySome(int in, int out, size_t size) {
    return Faulted(faults::Call::kWrite) ? -1
                                         : ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

int OpenUnnamed(int folder, mode_t mode) {
    return Faulted(faults::Call::kCreateUnnamed)
               ? -1
               : ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return Faulted(faults::Call::kLink) ? -1 : ::linkat(fromFolder, from, toFolder, to, flags);
}

int RenameAt(int folder, const char* from, const char* to) {
    return Faulted(faults::Call::kRename) ? -1 : ::renameat(folder, from, folder, to);
}

int SetTimes(int fd, const struct timespec times[2]) {
    return Faulted(faults::Call::kSetTimes) ? -1 : ::futimens(fd, times);
}

}  // namespace posix

namespace faults {

void FailNext(Call call, int error, int times) {
    FaultState& fault = t_faults[static_cast<int>(call)];
    fault.error = error;
    fault.remaining = times;
}

int Calls(Call call) { return t_faults[static_cast<int>(call)].calls; }

void ClearFailures() { std::fill(std::begin(t_faults), std::end(t_faults), FaultState()); }

}  // namespace faults
}  // namespace fsvc
