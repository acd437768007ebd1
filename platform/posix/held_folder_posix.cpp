// Folders a run holds open by descriptor, and the folders made, looked at, listed and named
// relative to them, so that nothing the run finds once is found again by its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_system_posix.h"

namespace fsvc {

using posix::Failed;
using posix::FailedWith;

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, kNone);
        m_error = other.m_error;
        m_path = std::move(other.m_path);
    }
    return *this;
}

void HeldFolder::Close() {
    if (m_handle != kNone) ::close(static_cast<int>(std::exchange(m_handle, kNone)));
}

namespace {

// A held folder of the descriptor `fd` reached by `path`, or, for -1, one that keeps errno as its
// cause.
HeldFolder HeldOrFailed(int fd, const CString& path) {
    if (fd >= 0) return HeldFolderAccess::Make(fd, path);
    const int error = errno;
    HeldFolder folder;
    HeldFolderAccess::Fail(folder, path, error);
    detail::RecordError(error);
    return folder;
}

}  // namespace

HeldFolder HeldFolder::Open(const CString& path) {
    return HeldOrFailed(posix::OpenFolderPath(path), path);
}

HeldFolder HeldFolder::Duplicate() const {
    if (m_handle == kNone) {
        HeldFolder folder;
        HeldFolderAccess::Fail(folder, m_path, m_error);
        return folder;
    }
    return HeldOrFailed(::fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0), m_path);
}

bool HeldFolder::GetId(FolderId& id) const {
    struct stat st;
    if (m_handle == kNone) return FailedWith(m_error, false);
    if (::fstat(static_cast<int>(m_handle), &st) != 0) return Failed(false);
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

namespace {

// Opens the real folder `name` of `parent` into `folder`, never through a link at the name: a
// link gives ELOOP, anything else that is no folder ENOTDIR.
FolderFound HoldIn(const HeldFolder& parent, const CString& name, HeldFolder* folder,
                   FolderFound found) {
    if (!folder) return found;
    const int parentFd = static_cast<int>(parent.Handle());
    const int fd = ::openat(parentFd, name.c_str(), posix::kFolderFlags | O_NOFOLLOW);
    struct stat st;
    if (fd < 0) {
        // A link at the name refuses the open: it gives the cause any open of a link gives.
        int error = errno;
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            error = ELOOP;
        return FailedWith(error, FolderFound::kUnusable);
    }
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        const int error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        ::close(fd);
        return FailedWith(error, FolderFound::kUnusable);
    }
    *folder = HeldFolderAccess::Make(fd, parent.Path() + kPathSeparator + name);
    return found;
}

}  // namespace

FolderFound LookFolderIn(const HeldFolder& parent, const CString& name, HeldFolder* folder) {
    if (!parent.Valid()) return FailedWith(parent.Error(), FolderFound::kUnusable);
    const size_t last = name.rfind(kPathSeparator);
    if (last != CString::npos) {
        // A path of several names: each folder on the way is entered as a real folder, never
        // through a link, and the last part is looked at in the one before it.
        HeldFolder above;
        const FolderFound found = LookFolderIn(parent, name.substr(0, last), &above);
        if (found != FolderFound::kThere) return found;
        return LookFolderIn(above, name.substr(last + 1), folder);
    }
    struct stat st;
    if (::fstatat(static_cast<int>(parent.Handle()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Failed(FolderFound::kAbsent) : Failed(FolderFound::kUnusable);
    }
    if (S_ISLNK(st.st_mode)) return FailedWith(ELOOP, FolderFound::kUnusable);
    if (!S_ISDIR(st.st_mode)) return FailedWith(ENOTDIR, FolderFound::kUnusable);
    return HoldIn(parent, name, folder, FolderFound::kThere);
}

FolderFound MakeFolderIn(const HeldFolder& parent, const CString& name, HeldFolder& folder) {
    const CString path = parent.Path() + kPathSeparator + name;
    if (!parent.Valid()) {
        HeldFolderAccess::Fail(folder, path, parent.Error());
        return FailedWith(parent.Error(), FolderFound::kUnusable);
    }
    const bool made = ::mkdirat(static_cast<int>(parent.Handle()), name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) {
        HeldFolderAccess::Fail(folder, path, errno);
        return Failed(FolderFound::kUnusable);
    }
    const FolderFound found =
        HoldIn(parent, name, &folder, made ? FolderFound::kMade : FolderFound::kThere);
    if (found == FolderFound::kUnusable) HeldFolderAccess::Fail(folder, path, LastError());
    return found;
}

bool StillNamed(const HeldFolder& parent, const CString& name, const HeldFolder& folder) {
    if (!parent.Valid()) return FailedWith(parent.Error(), false);
    if (!folder.Valid()) return FailedWith(folder.Error(), false);
    struct stat named, held;
    if (::fstatat(static_cast<int>(parent.Handle()), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        ::fstat(static_cast<int>(folder.Handle()), &held) != 0) {
        return Failed(false);
    }
    if (S_ISLNK(named.st_mode)) return FailedWith(ELOOP, false);
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        // Another folder or file stands at the name now: the held one was moved away.
        return FailedWith(ENOENT, false);
    }
    return true;
}

bool RemoveFileIn(const HeldFolder& folder, const CString& name) {
    if (!folder.Valid()) return FailedWith(folder.Error(), false);
    return ::unlinkat(static_cast<int>(folder.Handle()), name.c_str(), 0) == 0 || Failed(false);
}

namespace detail {

FolderRef RefIn(const HeldFolder& folder, const CString& name, CString& full, const TCHAR*& entry) {
    (void)full;
    entry = name.c_str();
    return FolderRef{folder.Handle(), nullptr, 0};
}

bool DuplicateFolder(const HeldFolder& folder, intptr_t& handle) {
    handle = kNoFolder;
    if (!folder.Valid()) {
        RecordError(folder.Error());
        return false;
    }
    const int fd = ::fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Failed(false);
    handle = fd;
    return true;
}

}  // namespace detail

}  // namespace fsvc
