// One entry at a path, at any length: opening for reading, what it is, its size and identity, its
// folders up to the root, the disk under it; creating and removing one; reading a whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/block_device.h"
#include "platform/posix/file_system_posix.h"

namespace fsvc {

using posix::AtPath;
using posix::Failed;
using posix::FailedWith;
using posix::Fd;

namespace posix {

// Opens the regular file at `path` for reading; -1 (the cause recorded) for anything else.
// Non-blocking, so that a pipe in the file's place fails instead of waiting for a writer. `st`
// gets the open file's status.
int OpenRegularForReading(const CString& path, struct stat& st) {
    AtPath at(path);
    if (!at.Opened()) return Failed(-1);
    Fd fd(::openat(at.Folder(), at.Name(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Failed(-1);
    if (!S_ISREG(st.st_mode)) return FailedWith(posix::NotRegularError(st.st_mode), -1);
    return fd.Release();
}

}  // namespace posix

using posix::OpenRegularForReading;
using posix::StatPath;

bool ProbeOpenForReading(const CString& path) {
    struct stat st;
    Fd fd(OpenRegularForReading(path, st));
    return fd.get() >= 0;
}

bool IsDirectory(const CString& path) {
    struct stat st;
    if (!StatPath(path, st, 0)) return Failed(false);
    return S_ISDIR(st.st_mode) || FailedWith(ENOTDIR, false);
}

bool IsRealFolder(const CString& path) {
    struct stat st;
    if (!StatPath(path, st, AT_SYMLINK_NOFOLLOW)) return Failed(false);
    // A link gives the cause an open refusing to follow it gives.
    if (S_ISLNK(st.st_mode)) return FailedWith(ELOOP, false);
    return S_ISDIR(st.st_mode) || FailedWith(ENOTDIR, false);
}

bool CreateFolder(const CString& path) {
    AtPath at(path);
    return (at.Opened() && ::mkdirat(at.Folder(), at.Name(), 0777) == 0) || Failed(false);
}

bool GetFolderId(const CString& path, FolderId& id) {
    struct stat st;
    if (!StatPath(path, st, 0)) return Failed(false);
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}
bool OpensForReading(const CString& path) {
    // For a regular file, the permission check that an open for reading makes, without opening
    // it: a walk asks this of every file it collects.
    const char* name = nullptr;
    const int folder = posix::HeldFolder(path, detail::FolderUse::kSource, name);
    if (folder == -1) return false;
    return ::faccessat(folder, name, R_OK, AT_EACCESS) == 0 || Failed(false);
}

bool RemoveFile(const CString& path) {
    AtPath at(path);
    return (at.Opened() && ::unlinkat(at.Folder(), at.Name(), 0) == 0) || Failed(false);
}

bool GetAncestorIds(const CString& path, std::vector<FolderId>& ids) {
    ids.clear();
    int fd;
    {
        AtPath at(path);
        if (!at.Opened()) return Failed(false);
        fd = ::openat(at.Folder(), at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return Failed(false);
    for (;;) {
        struct stat st;
        if (::fstat(fd, &st) != 0) break;
        const FolderId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        // The root is its own parent.
        if (!ids.empty() && ids.back() == id) break;
        ids.push_back(id);
        const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd < 0) break;
    }
    if (fd >= 0) ::close(fd);
    return !ids.empty() || FailedWith(ENOTDIR, false);
}

bool IsNotFoundError(int error) { return error == ENOENT; }

CString ErrorText(int error) { return std::strerror(error); }

bool OnRotatingDisk(const CString& path) {
    struct stat st;
    if (!StatPath(path, st, 0)) return Failed(false);
    return block_device::Rotational("/sys/dev/block", major(st.st_dev), minor(st.st_dev)) == 1;
}

bool GetFileSize(const CString& path, uint64_t& size) {
    // Looked up in the folder this thread used last: the splitter asks this of every file in list
    // order, many in one folder.
    struct stat st;
    const char* name = nullptr;
    const int folder = posix::HeldFolder(path, detail::FolderUse::kSource, name);
    if (folder == -1 || ::fstatat(folder, name, &st, 0) != 0) {
        size = 0;
        return Failed(false);
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ReadWholeFile(const CString& path, std::string& content, uint64_t maxBytes) {
    content.clear();
    struct stat st;
    Fd fd(OpenRegularForReading(path, st));
    if (fd.get() < 0) return false;
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return FailedWith(EFBIG, false);
    content.reserve(static_cast<size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            detail::RecordError(errno);
            content.clear();
            return false;
        }
        if (n == 0) return true;
        // The file may have grown since its size was read.
        if (static_cast<uint64_t>(n) > maxBytes - content.size()) {
            content.clear();
            return FailedWith(EFBIG, false);
        }
        content.append(chunk, static_cast<size_t>(n));
    }
}

CreateNewResult CreateNewFile(const CString& path) {
    AtPath at(path);
    if (!at.Opened()) return Failed(CreateNewResult::kFailed);
    // Mode 0666 less the umask, as any new file of the user's.
    Fd fd(
        ::openat(at.Folder(), at.Name(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return CreateNewResult::kCreated;
    detail::RecordError(errno);
    return errno == EEXIST ? CreateNewResult::kExists : CreateNewResult::kFailed;
}

}  // namespace fsvc
