// Paths at any length, opened relative to folder descriptors: the folder of a path opened piece by
// piece where the kernel refuses it whole, and the folders each thread keeps open between calls.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_system_posix.h"

namespace fsvc {
namespace posix {

PathParts SplitPath(const CString& path) {
    const size_t slash = path.rfind('/');
    if (slash == CString::npos) return {};
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    return {end == 0 ? 1 : end, slash + 1};
}

// Opens the folder `folder` for the *at calls to name things in it, at any length. A path the
// kernel takes whole (shorter than PATH_MAX) opens in one call, as fast as ever; a longer one,
// which the kernel refuses whole, opens piece by piece, each piece shorter than PATH_MAX and cut
// at a '/', relative to the piece before. `lastFlags` go to the open of the folder's own last part
// (O_NOFOLLOW: it must not be a link), the parts above it are followed as the kernel follows them.
// -1 with errno set when it does not open.
int OpenFolder(const CString& folder, int lastFlags) {
    if (folder.size() < PATH_MAX) return ::open(folder.c_str(), kFolderFlags | lastFlags);
    const size_t length = folder.size();
    int current = AT_FDCWD;
    size_t start = 0;
    std::string piece;
    while (start < length) {
        size_t end = length;
        if (length - start >= PATH_MAX) {
            end = folder.rfind('/', start + PATH_MAX - 1);
            if (end == CString::npos || end <= start) {
                // One part longer than the kernel takes: no piece can hold it.
                if (current != AT_FDCWD) ::close(current);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        piece.assign(folder, start, end - start);
        const int next =
            ::openat(current, piece.c_str(), kFolderFlags | (end == length ? lastFlags : 0));
        const int error = errno;
        if (current != AT_FDCWD) ::close(current);
        if (next < 0) {
            errno = error;
            return -1;
        }
        current = next;
        // A piece after the first must be relative: the slashes that end this one are skipped.
        start = end;
        while (start < length && folder[start] == '/') ++start;
    }
    return current;
}

AtPath::AtPath(const CString& path) : m_name(path.c_str()) {
    if (path.size() < PATH_MAX) return;
    const PathParts parts = SplitPath(path);
    // A single over-long name is left to the call, which then fails with ENAMETOOLONG.
    if (parts.folderLength == 0) return;
    m_folder = OpenFolder(path.substr(0, parts.folderLength), 0);
    m_name = path.c_str() + parts.nameStart;
    if (*m_name == 0) m_name = ".";
}

AtPath::~AtPath() {
    // The cause of the failed call made through it is still to be recorded.
    const int error = errno;
    if (m_folder >= 0) ::close(m_folder);
    errno = error;
}

bool StatPath(const CString& path, struct stat& st, int flags) {
    AtPath at(path);
    return at.Opened() && ::fstatat(at.Folder(), at.Name(), &st, flags) == 0;
}

int OpenFolderPath(const CString& path) {
    AtPath at(path);
    if (!at.Opened()) return -1;
    return ::openat(at.Folder(), at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

namespace {

// The folder of the previous call's path, kept open for the next call on this thread: a walk
// opens the files of one folder one after another, and copies go one after another into one
// batch folder, so most opens name a file in the folder just used. Opening by name relative to the
// open folder spares walking the whole path again, and reaches folders at any depth. Per thread,
// and only on the job's paths: a worker's folders close when it ends.
class FolderCache {
  public:
    static constexpr int kNone = -1;

    // `lastFlags` are added to the open of each folder's last part (see OpenFolder).
    explicit FolderCache(int lastFlags) : m_lastFlags(lastFlags) {}
    ~FolderCache() { Forget(); }

    // A descriptor to open `path` relative to (AT_FDCWD for a bare name) and the part of `path` to
    // open through it; kNone, with the cause recorded, when the folder does not open.
    int Folder(const CString& path, const char*& rest) {
        const PathParts parts = SplitPath(path);
        rest = path.c_str() + parts.nameStart;
        if (parts.folderLength == 0) return AT_FDCWD;
        if (m_fd < 0 || m_folder.size() != parts.folderLength ||
            path.compare(0, parts.folderLength, m_folder) != 0) {
            if (m_fd >= 0) ::close(m_fd);
            m_folder.assign(path, 0, parts.folderLength);
            m_fd = OpenFolder(m_folder, m_lastFlags);
        }
        return m_fd < 0 ? Failed(kNone) : m_fd;
    }

    void Forget() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_folder.clear();
    }

  private:
    const int m_lastFlags;
    CString m_folder;
    int m_fd = -1;
};

// Sources may lie in folders reached through links. A destination folder (a batch folder) is used
// only as the real folder at its name, never through a link there, so that no copy lands outside
// the target; the folders above it (the target itself among them) are followed.
thread_local FolderCache t_sourceFolder(0);
thread_local FolderCache t_destinationFolder(O_NOFOLLOW);
// The folder of the second file a verify compares (a batch folder's), so that the comparisons of
// one batch folder, made one after another, do not each walk its path again.
thread_local FolderCache t_compareFolder(0);

}  // namespace

int HeldFolder(const CString& path, detail::FolderUse use, const char*& name) {
    switch (use) {
        case detail::FolderUse::kSource:
            return t_sourceFolder.Folder(path, name);
        case detail::FolderUse::kDestination:
            return t_destinationFolder.Folder(path, name);
        case detail::FolderUse::kCompared:
            return t_compareFolder.Folder(path, name);
    }
    return FolderCache::kNone;
}

}  // namespace posix

namespace detail {

size_t NameStart(const CString& path) { return posix::SplitPath(path).nameStart; }

bool HoldFolder(const CString& path, FolderUse use, FolderRef& folder, const TCHAR*& name) {
    const int fd = posix::HeldFolder(path, use, name);
    if (fd == -1) return false;
    folder = FolderRef{fd, &path, static_cast<size_t>(name - path.c_str())};
    return true;
}

bool OpenWriterFolder(const CString& path, intptr_t& handle) {
    handle = kNoFolder;
    const posix::PathParts parts = posix::SplitPath(path);
    if (parts.folderLength == 0) return true;
    const int fd = posix::OpenFolder(path.substr(0, parts.folderLength), 0);
    if (fd < 0) return posix::Failed(false);
    handle = fd;
    return true;
}

void ReleaseFolder(intptr_t handle) {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace detail

void ForgetOpenFolders() {
    posix::t_sourceFolder.Forget();
    posix::t_destinationFolder.Forget();
    posix::t_compareFolder.Forget();
}

CString ContainingFolder(const CString& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == CString::npos) return CString();
    const size_t separator = path.find_last_of('/', end);
    if (separator == CString::npos) return CString();
    const size_t folderEnd = path.find_last_not_of('/', separator);
    return folderEnd == CString::npos ? CString("/") : path.substr(0, folderEnd + 1);
}

}  // namespace fsvc
