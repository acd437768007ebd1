// The calls under the temporary files that are renamed over a name once complete: a new file made
// in a held folder, written, flushed and closed, the check that a name may be replaced, the rename
// and the removal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_system_posix.h"

namespace fsvc {
namespace posix {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = WriteSome(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Windows refuses to replace a read-only file; a rename here would replace it regardless (only
// the folder's permissions count), so the copy asks first and behaves the same. A link is
// replaced, not written through, so its own permissions are the ones asked.
bool MayReplace(int folder, const char* name) {
    if (::faccessat(folder, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || Failed(false);
    }
    // The access check passes for root whatever the mode; a file without any write bit is
    // read-only for every user, as the read-only attribute is on Windows, administrators included.
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || Failed(false);
    if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) return FailedWith(EACCES, false);
    return true;
}

}  // namespace posix

namespace detail {

using posix::Dir;

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

void RecordNameTaken() { RecordError(EEXIST); }

NameOutcome CreateFileIn(const FolderRef& folder, const char* name, uint32_t mode, intptr_t& file) {
    const int fd = ::openat(Dir(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    file = fd;
    if (fd >= 0) return NameOutcome::kDone;
    RecordError(errno);
    return errno == EEXIST ? NameOutcome::kNameTaken : NameOutcome::kFailed;
}

bool WriteAll(intptr_t file, const char* data, size_t size) {
    return posix::WriteAll(static_cast<int>(file), data, size) || posix::Failed(false);
}

bool FlushAndClose(intptr_t file) {
    posix::Fd fd(static_cast<int>(file));
    if (::fsync(fd.get()) != 0) return posix::Failed(false);
    return fd.Close() || posix::Failed(false);
}

void CloseFile(intptr_t file) { ::close(static_cast<int>(file)); }

bool TakeAccessOf(const FolderRef& folder, const char* name, intptr_t file) {
    struct stat replaced;
    if (::fstatat(Dir(folder), name, &replaced, 0) != 0) {
        return errno == ENOENT || posix::Failed(false);
    }
    // The owner carries over only where we may give it (as an administrator); the permission bits
    // always do.
    const int fd = static_cast<int>(file);
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        // Not ours to give: the file becomes ours, which changes nothing for us.
    }
    return ::fchmod(fd, replaced.st_mode & 07777) == 0 || posix::Failed(false);
}

bool MayReplace(const FolderRef& folder, const char* name) {
    return posix::MayReplace(Dir(folder), name);
}

bool RenameInFolder(const FolderRef& folder, const char* from, const char* to) {
    return posix::RenameAt(Dir(folder), from, to) == 0 || posix::Failed(false);
}

void RemoveTemporary(const FolderRef& folder, const char* name) {
    ::unlinkat(Dir(folder), name, 0);
}

}  // namespace detail
}  // namespace fsvc
