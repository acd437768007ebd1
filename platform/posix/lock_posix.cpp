// The lock a run holds on its target folder: an flock on a lock file in it, and a shared one in
// the folder above when the target is a batch folder.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/file_system_posix.h"

namespace fsvc {

using posix::Failed;
using posix::FailedWith;
using posix::Fd;

namespace {

// Opens the lock file in `folder` and locks it with `operation` (LOCK_EX or LOCK_SH), never
// waiting: its descriptor, or -1 with errno set (EWOULDBLOCK when another holds it). Makes the
// file when it is missing and `mayCreate` is set, readable and writable by every user whatever
// the umask, so that a run of another user can lock it too; one of another user's that this user
// may only read is locked through a read-only descriptor, which flock allows.
int LockFileIn(int folder, int operation, bool mayCreate) {
    constexpr int kOpen = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::openat(folder, kLockFileName, O_RDWR | kOpen);
        if (fd < 0 && errno == ENOENT && mayCreate) {
            fd = ::openat(folder, kLockFileName, O_RDWR | O_CREAT | O_EXCL | kOpen, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd >= 0) ::fchmod(fd, 0666);
        } else if (fd < 0 && errno == EACCES) {
            fd = ::openat(folder, kLockFileName, O_RDONLY | kOpen);
        }
        if (fd < 0) return -1;
        Fd file(fd);
        struct stat locked;
        if (::fstat(fd, &locked) != 0) return -1;
        if (!S_ISREG(locked.st_mode)) {
            errno = posix::NotRegularError(locked.st_mode);
            return -1;
        }
        if (::flock(fd, operation | LOCK_NB) != 0) return -1;
        // A holder removes the file as it lets go: a lock granted on a file that no longer has
        // the name (or whose name now names a new file) holds nothing, and the name is tried again.
        struct stat named;
        if (::fstatat(folder, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            return file.Release();
        }
    }
    errno = EWOULDBLOCK;
    return -1;
}

// Lets go of a lock file taken by LockFileIn, and removes it when no other run has it locked.
void UnlockFileIn(intptr_t folder, intptr_t lockFile) {
    const int fd = static_cast<int>(lockFile);
    struct stat locked, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
        ::fstatat(static_cast<int>(folder), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
        ::unlinkat(static_cast<int>(folder), kLockFileName, 0);
    }
    ::close(fd);
    ::close(static_cast<int>(folder));
}

// Whether the folder open as `folder` (reached through `path`) is named data<N> where it really
// is, links resolved; and if so, the folder above it, opened as OpenFolderPath does.
int OuterOfBatchFolder(int folder, const CString& path) {
    CString real(PATH_MAX, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(link.c_str(), real.data(), real.size());
    if (length > 0 && static_cast<size_t>(length) < real.size()) {
        real.resize(static_cast<size_t>(length));
    } else {
        real = path;
    }
    while (real.size() > 1 && real.back() == '/') real.pop_back();
    const size_t slash = real.rfind('/');
    if (!IsBatchFolderName(slash == CString::npos ? real : real.substr(slash + 1))) return -1;
    return ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the lock file in `folder` is locked by a run in a way that conflicts with `operation`;
// takes nothing, makes nothing.
bool LockFileBusy(int folder, int operation) {
    Fd file(::openat(folder, kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return file.get() >= 0 && ::flock(file.get(), operation | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

bool TargetLock::Acquire(const CString& folder) {
    Release();
    m_lockFileFailed = false;
    Fd dir(posix::OpenFolderPath(folder));
    if (dir.get() < 0) return Failed(false);
    const int lockFile = LockFileIn(dir.get(), LOCK_EX, true);
    if (lockFile < 0) {
        m_lockFileFailed = !HeldByAnother(errno);
        return Failed(false);
    }
    const int held = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        const int error = errno;
        UnlockFileIn(dir.Release(), lockFile);
        return FailedWith(error, false);
    }
    m_held = HeldFolderAccess::Make(held, folder);
    m_handle = lockFile;
    m_folder = dir.Release();
    // Taken before the folder above is looked at: of two runs started together into a folder and
    // into one of its batch folders, at least one sees the other's lock.
    Fd outer(OuterOfBatchFolder(static_cast<int>(m_folder), folder));
    if (outer.get() >= 0) {
        const int outerLock = LockFileIn(outer.get(), LOCK_SH, true);
        if (outerLock >= 0) {
            m_outer = outerLock;
            m_outerFolder = outer.Release();
        } else if (errno == EWOULDBLOCK) {
            Release();
            return FailedWith(EWOULDBLOCK, false);
        }
        // A folder above where this user may make no lock file holds none of this user's runs,
        // and one of another user's run would have left its file there: nothing to hold.
    }
    return true;
}

bool TargetLock::HeldByAnother(int error) { return error == EWOULDBLOCK; }

bool TargetLock::HeldNow(const CString& folder) {
    Fd dir(posix::OpenFolderPath(folder));
    if (dir.get() < 0) return false;
    // A run into the folder holds its file exclusively, a run into one of its batch folders shared.
    if (LockFileBusy(dir.get(), LOCK_EX)) return true;
    Fd outer(OuterOfBatchFolder(dir.get(), folder));
    return outer.get() >= 0 && LockFileBusy(outer.get(), LOCK_SH);
}

void TargetLock::Release() {
    m_held.Close();
    if (m_outer != kNone) {
        UnlockFileIn(std::exchange(m_outerFolder, kNone), std::exchange(m_outer, kNone));
    }
    if (m_handle != kNone) {
        UnlockFileIn(std::exchange(m_folder, kNone), std::exchange(m_handle, kNone));
    }
}

}  // namespace fsvc
