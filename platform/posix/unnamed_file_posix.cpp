// Small copies written to an unnamed file (O_TMPFILE) that is linked under its final name once
// complete, and what the run learns of the file systems and the kernel that refuse it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/posix/file_system_faults.h"
#include "platform/posix/file_system_posix.h"

namespace fsvc {
namespace posix {
namespace {

// Cleared for the rest of the run once a file system refuses unnamed files or /proc, through
// which an unnamed file is linked, is missing.
std::atomic<bool> g_unnamedUsable{true};

// Cleared for the rest of the run once the kernel refuses to link a descriptor directly.
std::atomic<bool> g_linkByDescriptor{true};

// Set once an unnamed file has been linked: from then on a failed link is the destination's
// fault, not a file system or kernel that cannot link unnamed files.
std::atomic<bool> g_unnamedLinked{false};

}  // namespace

int CreateUnnamed(int folder, mode_t mode) {
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    if (!procMounted || !g_unnamedUsable.load(std::memory_order_relaxed)) return -1;
    const int fd = OpenUnnamed(folder, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        g_unnamedUsable.store(false, std::memory_order_relaxed);
    }
    return fd;
}

void GiveUpUnnamedFiles() { g_unnamedUsable.store(false, std::memory_order_relaxed); }

bool LinkDescriptor(int fd, int folder, const char* name) {
    if (g_linkByDescriptor.load(std::memory_order_relaxed)) {
        if (LinkAt(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
        g_linkByDescriptor.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return LinkAt(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// A copy under its final name must be whole and reported copied, or be gone and reported failed.
// On Linux a close reports only what the file system's flush gives (NFS and FUSE write back then),
// and the unnamed file must stay open until it is linked, so the close comes after the link:
//  - a new name: linked, then closed; when the close fails, the name is removed again, which is
//    exactly the state before the copy. No call is added to the common case.
//  - a name taken already: the flush is made first by closing a duplicate, while the earlier file
//    still stands, then the file is linked under a temporary name and renamed over it. A close
//    failing after that still removes the name rather than leave a copy that may be incomplete.
bool PlaceUnnamed(Fd& out, int folder, const char* name, bool& linkRefused) {
    bool linkFailed = false;
    bool placed = LinkDescriptor(out.get(), folder, name);
    if (!placed && errno != EEXIST) {
        linkFailed = true;
        detail::RecordError(errno);
    } else if (!placed && MayReplace(folder, name)) {
        const int duplicate = ::fcntl(out.get(), F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0 || CheckedClose(duplicate) != 0) {
            detail::RecordError(errno);
        } else {
            const detail::FolderRef held{folder, nullptr, 0};
            placed = detail::ReplaceUnderTemporaryName(
                held, name,
                [&](const char* tempName) {
                    if (LinkDescriptor(out.get(), folder, tempName)) {
                        return detail::NameOutcome::kDone;
                    }
                    if (errno == EEXIST) return detail::NameOutcome::kNameTaken;
                    linkFailed = true;
                    detail::RecordError(errno);
                    return detail::NameOutcome::kFailed;
                },
                [&](const char* tempName) { ::unlinkat(folder, tempName, 0); });
        }
    }
    if (!placed) {
        linkRefused = linkFailed && !g_unnamedLinked.load(std::memory_order_relaxed);
        return false;
    }
    g_unnamedLinked.store(true, std::memory_order_relaxed);
    if (out.Close()) return true;
    detail::RecordError(errno);
    ::unlinkat(folder, name, 0);
    return false;
}

}  // namespace posix

namespace faults {

void ForgetLearnedLimits() {
    posix::g_unnamedUsable.store(true, std::memory_order_relaxed);
    posix::g_linkByDescriptor.store(true, std::memory_order_relaxed);
    posix::g_unnamedLinked.store(false, std::memory_order_relaxed);
}

}  // namespace faults
}  // namespace fsvc
