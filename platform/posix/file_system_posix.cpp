#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/block_device.h"
#include "platform/posix/file_system_faults.h"
#include "platform/stop_flag.h"

namespace fsvc {
namespace {

// Chunk sizes keep a stop answered within a few milliseconds, even in the middle of a large file.
constexpr size_t kKernelCopyChunk = 2u << 20;
constexpr size_t kBufferCopyChunk = 1u << 20;

const char kTempPrefix[] = ".kestrova-";
const char kTempSuffix[] = ".tmp";

// The cause of this thread's last failure, for LastError().
thread_local int t_lastError = 0;

// Records errno as the cause of a failure and gives `result`, for `return Failed(false);`. Called
// at the point of failure, before any cleanup call can change errno.
template <class T>
T Failed(T result) {
    t_lastError = errno;
    return result;
}

// Records `error` as the cause of a failure and gives `result`.
template <class T>
T FailedWith(int error, T result) {
    t_lastError = error;
    return result;
}

// The cause given for a file that is there but is no regular file: copying or reading a folder,
// pipe, device or socket as a file is not something the program does.
int NotRegularError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EOPNOTSUPP; }

// Why a CopySource gives nothing to copy or link from: not opened (the open's cause; EBADF for
// one copied already) or no regular file; 0 when it does.
int SourceRefusal(intptr_t handle, int openError, uint32_t mode) {
    if (handle < 0) return openError != 0 ? openError : EBADF;
    return S_ISREG(mode) ? 0 : NotRegularError(mode);
}

// The failures a test has asked for on this thread, per kind of call: the error and how many
// calls are still to fail; and how many calls of each kind this thread has made.
constexpr int kFaultKinds = 5;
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

// The calls below go through these, so that a test can make them fail.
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

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now and gives whether the close succeeded (a deferred write error shows up here).
    bool Close() {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || CheckedClose(fd) == 0;
    }
    // Closes now where the result does not matter (the file is given up anyway).
    void Drop() {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    }
    // Hands the descriptor on, to be closed by its new holder.
    int Release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

// Where a path's last part starts and how long the folder before it is, the slashes between them
// left out ("/" for a name in the root). A bare name has no folder (length 0): it lies in the
// working folder.
struct PathParts {
    size_t folderLength = 0;
    size_t nameStart = 0;
};

PathParts SplitPath(const CString& path) {
    const size_t slash = path.rfind('/');
    if (slash == CString::npos) return {};
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    return {end == 0 ? 1 : end, slash + 1};
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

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

// A path ready for the *at calls: a path the kernel takes whole is used as it is, relative to the
// working folder, with no call made; a longer one becomes its folder, opened by OpenFolder, and
// its last part.
class AtPath {
  public:
    explicit AtPath(const CString& path) : m_name(path.c_str()) {
        if (path.size() < PATH_MAX) return;
        const PathParts parts = SplitPath(path);
        // A single over-long name is left to the call, which then fails with ENAMETOOLONG.
        if (parts.folderLength == 0) return;
        m_folder = OpenFolder(path.substr(0, parts.folderLength), 0);
        m_name = path.c_str() + parts.nameStart;
        if (*m_name == 0) m_name = ".";
    }
    ~AtPath() {
        // The cause of the failed call made through it is still to be recorded.
        const int error = errno;
        if (m_folder >= 0) ::close(m_folder);
        errno = error;
    }
    AtPath(const AtPath&) = delete;
    AtPath& operator=(const AtPath&) = delete;

    // False, with errno set, when the folder of a long path did not open.
    bool Opened() const { return m_folder != -1; }
    int Folder() const { return m_folder; }
    const char* Name() const { return m_name; }

  private:
    int m_folder = AT_FDCWD;
    const char* m_name;
};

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

// Makes temporary names for one folder, a new one each time.
class TemporaryNames {
  public:
    TemporaryNames() : m_prefix(kTempPrefix + std::to_string(::getpid()) + "-") {}
    CString Next() { return m_prefix + std::to_string(s_counter.fetch_add(1)) + kTempSuffix; }

  private:
    static std::atomic<unsigned long> s_counter;
    CString m_prefix;
};
std::atomic<unsigned long> TemporaryNames::s_counter{0};

// Creates a new temporary file in `folder` and gives its descriptor and name; -1 with errno set
// when none could be made.
int CreateTemporary(int folder, mode_t mode, CString& tempName) {
    TemporaryNames names;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = names.Next();
        const int fd =
            ::openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whether the file at `name` may be replaced: not when it is one this user may not write. Windows
// refuses to replace a read-only file; a rename here would replace it regardless (only the
// folder's permissions count), so the copy asks first and behaves the same. A link is replaced,
// not written through, so its own permissions are the ones asked. Records the cause when not.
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

// Files up to this size are written to an unnamed file that then appears under its final name in
// one step (O_TMPFILE, then a link): the directory changes once per file instead of three times
// (temporary name created, renamed, final name replaced). Larger files keep a named temporary
// file; for them the two extra directory changes cost nothing next to the copy.
constexpr uint64_t kUnnamedCopyLimit = 64u << 20;

// Cleared for the rest of the run once a file system refuses unnamed files or /proc, through
// which an unnamed file is linked, is missing.
std::atomic<bool> g_unnamedUsable{true};

int CreateUnnamed(int folder, mode_t mode) {
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    if (!procMounted || !g_unnamedUsable.load(std::memory_order_relaxed)) return -1;
    const int fd = OpenUnnamed(folder, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        g_unnamedUsable.store(false, std::memory_order_relaxed);
    }
    return fd;
}

// Cleared for the rest of the run once the kernel refuses to link a descriptor directly.
std::atomic<bool> g_linkByDescriptor{true};

// Links the unnamed file `fd` as `name` in `folder`: through the descriptor itself where the
// kernel lets this user do so, else through its /proc entry. Sets errno on failure.
bool LinkDescriptor(int fd, int folder, const char* name) {
    if (g_linkByDescriptor.load(std::memory_order_relaxed)) {
        if (LinkAt(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
        g_linkByDescriptor.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return LinkAt(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Set once an unnamed file has been linked: from then on a failed link is the destination's
// fault, not a file system or kernel that cannot link unnamed files.
std::atomic<bool> g_unnamedLinked{false};

// Gives the complete unnamed file `out` the name `name` in `folder` and closes it. A copy under its
// final name must be whole and reported copied, or be gone and reported failed. On Linux a close
// reports only what the file system's flush gives (NFS and FUSE write back then), and the unnamed
// file must stay open until it is linked, so the close comes after the link:
//  - a new name: linked, then closed; when the close fails, the name is removed again, which is
//    exactly the state before the copy. No call is added to the common case.
//  - a name taken already: the flush is made first by closing a duplicate, while the earlier file
//    still stands, then the file is linked under a temporary name and renamed over it. A close
//    failing after that still removes the name rather than leave a copy that may be incomplete.
// `linkRefused` tells that linking itself failed before any unnamed file was ever linked.
bool PlaceUnnamed(Fd& out, int folder, const char* name, bool& linkRefused) {
    bool linkFailed = false;
    bool placed = LinkDescriptor(out.get(), folder, name);
    if (!placed && errno != EEXIST) {
        linkFailed = true;
        t_lastError = errno;
    } else if (!placed && MayReplace(folder, name)) {
        const int duplicate = ::fcntl(out.get(), F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0 || CheckedClose(duplicate) != 0) {
            t_lastError = errno;
        } else {
            TemporaryNames names;
            t_lastError = EEXIST;
            for (int attempt = 0; attempt < 100; ++attempt) {
                const CString tempName = names.Next();
                if (!LinkDescriptor(out.get(), folder, tempName.c_str())) {
                    if (errno == EEXIST) continue;
                    linkFailed = true;
                    t_lastError = errno;
                    break;
                }
                placed = RenameAt(folder, tempName.c_str(), name) == 0;
                if (!placed) {
                    t_lastError = errno;
                    ::unlinkat(folder, tempName.c_str(), 0);
                }
                break;
            }
        }
    }
    if (!placed) {
        linkRefused = linkFailed && !g_unnamedLinked.load(std::memory_order_relaxed);
        return false;
    }
    g_unnamedLinked.store(true, std::memory_order_relaxed);
    if (out.Close()) return true;
    t_lastError = errno;
    ::unlinkat(folder, name, 0);
    return false;
}

// Puts the complete named temporary file `out` in place of `name`: closed first, so that a
// deferred write error is known before the rename makes the copy visible.
bool PlaceNamed(Fd& out, int folder, const CString& tempName, const char* name) {
    if (!out.Close()) return Failed(false);
    if (!MayReplace(folder, name)) return false;
    return RenameAt(folder, tempName.c_str(), name) == 0 || Failed(false);
}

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

// The kernel refuses copy_file_range across some file systems and for some file kinds; the
// buffered loop takes over then.
bool KernelCopyRefused(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL ||
           error == EPERM || error == ETXTBSY;
}

// Copies from `in` to `out` until the end of `in`, or once `size` bytes are copied when `size` is
// not 0: the size of the open file when its copy began, as the Windows copy takes it, which spares
// the call that would only find the end. (The size the batch rule counted earlier plays no part:
// a file that has grown since is copied whole.) Gives kStopped when the flag was raised first,
// kFailed with the cause recorded.
CopyResult CopyContent(int in, int out, uint64_t size, const CStopFlag& stop,
                       std::atomic<uint64_t>* written, uint64_t& total) {
    bool useKernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (size != 0 && total >= size) return CopyResult::kCopied;
        if (stop.IsRaised()) return CopyResult::kStopped;
        ssize_t n;
        if (useKernel) {
            n = KernelCopySome(in, out, kKernelCopyChunk);
            if (n < 0 && errno != EINTR && total == 0 && KernelCopyRefused(errno)) {
                useKernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(kBufferCopyChunk);
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
                return Failed(CopyResult::kFailed);
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(CopyResult::kFailed);
        }
        if (n == 0) return CopyResult::kCopied;
        total += static_cast<uint64_t>(n);
        if (written) written->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
}

// Opens a folder for reading its entries, at any length; null with errno set when it does not.
DIR* OpenListing(const CString& path) {
    if (path.size() < PATH_MAX) return ::opendir(path.c_str());
    AtPath at(path);
    if (!at.Opened()) return nullptr;
    const int fd =
        ::openat(at.Folder(), at.Name(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

// Gets what stat(2) tells of `path` at any length, following links unless `flags` says
// AT_SYMLINK_NOFOLLOW; false with errno set.
bool StatPath(const CString& path, struct stat& st, int flags) {
    AtPath at(path);
    return at.Opened() && ::fstatat(at.Folder(), at.Name(), &st, flags) == 0;
}

}  // namespace

namespace faults {

void FailNext(Call call, int error, int times) {
    FaultState& fault = t_faults[static_cast<int>(call)];
    fault.error = error;
    fault.remaining = times;
}

int Calls(Call call) { return t_faults[static_cast<int>(call)].calls; }

void ClearFailures() { std::fill(std::begin(t_faults), std::end(t_faults), FaultState()); }

void ForgetLearnedLimits() {
    g_unnamedUsable.store(true, std::memory_order_relaxed);
    g_linkByDescriptor.store(true, std::memory_order_relaxed);
    g_unnamedLinked.store(false, std::memory_order_relaxed);
}

}  // namespace faults

namespace {

// Opens the regular file at `path` for reading; -1 (the cause in t_lastError) for anything else.
// Non-blocking, so that a pipe in the file's place fails instead of waiting for a writer. `st`
// gets the open file's status.
int OpenRegularForReading(const CString& path, struct stat& st) {
    AtPath at(path);
    if (!at.Opened()) return Failed(-1);
    Fd fd(::openat(at.Folder(), at.Name(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Failed(-1);
    if (!S_ISREG(st.st_mode)) return FailedWith(NotRegularError(st.st_mode), -1);
    return fd.Release();
}

}  // namespace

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

CString ContainingFolder(const CString& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == CString::npos) return CString();
    const size_t separator = path.find_last_of('/', end);
    if (separator == CString::npos) return CString();
    const size_t folderEnd = path.find_last_not_of('/', separator);
    return folderEnd == CString::npos ? CString("/") : path.substr(0, folderEnd + 1);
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

namespace {

EntryKind KindOf(unsigned char type) {
    switch (type) {
        case DT_REG:
            return EntryKind::kFile;
        case DT_DIR:
            return EntryKind::kFolder;
        case DT_LNK:
        case DT_UNKNOWN:
            return EntryKind::kUnknown;
        default:
            return EntryKind::kOther;
    }
}

// Reads a folder's entries but "." and "..". Counts them first when `exact`, so the list is made
// at its final size: a batch folder can hold a million names, and growing the list would hold
// it one and a half times over for a moment.
bool ReadFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>* kinds,
                bool exact) {
    DIR* dir = OpenListing(folder);
    if (!dir) return Failed(false);
    auto skip = [](const char* name) {
        return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    };
    if (exact) {
        size_t count = 0;
        while (const dirent* entry = ::readdir(dir)) count += skip(entry->d_name) ? 0 : 1;
        names.reserve(names.size() + count);
        ::rewinddir(dir);
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (skip(entry->d_name)) continue;
        names.emplace_back(entry->d_name);
        if (kinds) kinds->push_back(KindOf(entry->d_type));
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool ListFolder(const CString& folder, std::vector<CString>& names) {
    const size_t first = names.size();
    if (!ReadFolder(folder, names, nullptr, true)) return false;
    SortNames(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    return true;
}

bool ListFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>& kinds) {
    names.clear();
    kinds.clear();
    if (!ReadFolder(folder, names, &kinds, false)) return false;
    SortListing(names, kinds);
    return true;
}

void ForgetOpenFolders() {
    t_sourceFolder.Forget();
    t_destinationFolder.Forget();
    t_compareFolder.Forget();
}

bool OpensForReading(const CString& path) {
    // For a regular file, the permission check that an open for reading makes, without opening
    // it: a walk asks this of every file it collects.
    const char* name = nullptr;
    const int folder = t_sourceFolder.Folder(path, name);
    if (folder == FolderCache::kNone) return false;
    return ::faccessat(folder, name, R_OK, AT_EACCESS) == 0 || Failed(false);
}

CString NameKey(const CString& name, bool ignoreCase) {
    if (!ignoreCase) return name;
    CString key = name;
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) return FromUtf16(NameSortKey(name));
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return key;
}

bool FolderIgnoresCase(const CString& folder) {
    // A new file under a lower-case name that no one else uses; the file system ignores case when
    // its upper-case form then names the same file. The same identity says so where the file
    // system keeps one; FUSE file systems may give each spelling an identity of its own, so there
    // the file's content, its own name, is compared.
    Fd dir(OpenFolder(folder, 0));
    if (dir.get() < 0) return false;
    CString lower;
    {
        Fd file(CreateTemporary(dir.get(), 0600, lower));
        if (file.get() < 0) return false;
        if (!WriteAll(file.get(), lower.data(), lower.size())) {
            file.Drop();
            ::unlinkat(dir.get(), lower.c_str(), 0);
            return false;
        }
    }
    CString upper = lower;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    bool same = false;
    struct stat lowerStat, upperStat;
    if (::fstatat(dir.get(), lower.c_str(), &lowerStat, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(dir.get(), upper.c_str(), &upperStat, AT_SYMLINK_NOFOLLOW) == 0) {
        same = lowerStat.st_dev == upperStat.st_dev && lowerStat.st_ino == upperStat.st_ino;
        if (!same && S_ISREG(upperStat.st_mode)) {
            Fd file(::openat(dir.get(), upper.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            std::string content(lower.size() + 1, '\0');
            const ssize_t n =
                file.get() < 0 ? -1 : ::read(file.get(), content.data(), content.size());
            same = n == static_cast<ssize_t>(lower.size()) &&
                   content.compare(0, lower.size(), lower) == 0;
        }
    }
    ::unlinkat(dir.get(), lower.c_str(), 0);
    return same;
}

bool NameReachesEntry(const CString&) { return true; }

bool RemoveFile(const CString& path) {
    AtPath at(path);
    return (at.Opened() && ::unlinkat(at.Folder(), at.Name(), 0) == 0) || Failed(false);
}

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
            errno = NotRegularError(locked.st_mode);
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

// The folder at `path` opened for use as the folder of *at calls only, which needs no right to
// read it; -1 with errno set.
int OpenFolderPath(const CString& path) {
    AtPath at(path);
    if (!at.Opened()) return -1;
    return ::openat(at.Folder(), at.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    Fd dir(OpenFolderPath(folder));
    if (dir.get() < 0) return Failed(false);
    const int lockFile = LockFileIn(dir.get(), LOCK_EX, true);
    if (lockFile < 0) return Failed(false);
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
    Fd dir(OpenFolderPath(folder));
    if (dir.get() < 0) return false;
    // A run into the folder holds its file exclusively, a run into one of its batch folders shared.
    if (LockFileBusy(dir.get(), LOCK_EX)) return true;
    Fd outer(OuterOfBatchFolder(dir.get(), folder));
    return outer.get() >= 0 && LockFileBusy(outer.get(), LOCK_SH);
}

void TargetLock::Release() {
    if (m_outer != kNone) {
        UnlockFileIn(std::exchange(m_outerFolder, kNone), std::exchange(m_outer, kNone));
    }
    if (m_handle != kNone) {
        UnlockFileIn(std::exchange(m_folder, kNone), std::exchange(m_handle, kNone));
    }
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

int LastError() { return t_lastError; }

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
    const int folder = t_sourceFolder.Folder(path, name);
    if (folder == FolderCache::kNone || ::fstatat(folder, name, &st, 0) != 0) {
        size = 0;
        return Failed(false);
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

CopySource::CopySource(const CString& path) : m_path(&path) {
    const char* name = nullptr;
    const int folder = t_sourceFolder.Folder(path, name);
    if (folder == FolderCache::kNone) {
        m_openError = t_lastError;
        return;
    }
    // A source replaced by a pipe since it was collected fails instead of waiting for a writer.
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        m_handle = fd;
    } else {
        // The cause the copy reports; the size is still read, as GetFileSize reads it.
        m_openError = errno;
        t_lastError = errno;
        if (fd >= 0) ::close(fd);
        if (::fstatat(folder, name, &st, 0) != 0) return;
    }
    m_sizeRead = true;
    m_size = static_cast<uint64_t>(st.st_size);
    m_mode = static_cast<uint32_t>(st.st_mode);
    m_modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    m_modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
}

CopySource::~CopySource() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

CopyResult CopyFileAtomic(CopySource& source, const CString& destination, const CStopFlag& stop,
                          std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    if (const int refusal = SourceRefusal(source.m_handle, source.m_openError, source.m_mode)) {
        return FailedWith(refusal, CopyResult::kFailed);
    }
    Fd in(static_cast<int>(std::exchange(source.m_handle, -1)));
    const char* name = nullptr;
    const int folder = t_destinationFolder.Folder(destination, name);
    if (folder == FolderCache::kNone) return CopyResult::kFailed;
    const mode_t mode = source.m_mode & 0777;

    for (;;) {
        CString tempName;
        int fd = source.m_size <= kUnnamedCopyLimit ? CreateUnnamed(folder, mode) : -1;
        const bool unnamed = fd >= 0;
        if (!unnamed) fd = CreateTemporary(folder, mode, tempName);
        Fd out(fd);
        if (out.get() < 0) return Failed(CopyResult::kFailed);

        uint64_t total = 0;
        CopyResult result = CopyContent(in.get(), out.get(), source.m_size, stop, written, total);
        bool linkRefused = false;
        if (result == CopyResult::kCopied) {
            // Keep the source's modification time, as the Windows copy does.
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(source.m_modifiedSeconds),
                                               static_cast<long>(source.m_modifiedNanoseconds)}};
            ::futimens(out.get(), times);
            const bool placed = unnamed ? PlaceUnnamed(out, folder, name, linkRefused)
                                        : PlaceNamed(out, folder, tempName, name);
            if (placed) return CopyResult::kCopied;
            result = CopyResult::kFailed;
        }
        // An unnamed file vanishes with its descriptor; a named one is removed.
        out.Drop();
        if (!unnamed) ::unlinkat(folder, tempName.c_str(), 0);
        if (written) written->fetch_sub(total, std::memory_order_relaxed);
        // Unnamed files could be made here but never linked: copy again the named way, and use
        // only that from now on.
        if (!linkRefused || ::lseek(in.get(), 0, SEEK_SET) != 0) return result;
        g_unnamedUsable.store(false, std::memory_order_relaxed);
    }
}

bool SameSizeAndTime(const CopySource& source, const CString& destination) {
    if (!source.m_sizeRead) {
        return FailedWith(source.m_openError != 0 ? source.m_openError : ENOENT, false);
    }
    if (!S_ISREG(source.m_mode)) return FailedWith(NotRegularError(source.m_mode), false);
    // Looked at as the copy would write it: in the real batch folder, the name itself not
    // followed, so that a link there never stands for a copy.
    const char* name = nullptr;
    const int folder = t_destinationFolder.Folder(destination, name);
    if (folder == FolderCache::kNone) return false;
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(false);
    if (S_ISLNK(st.st_mode)) return FailedWith(ELOOP, false);
    if (!S_ISREG(st.st_mode)) return FailedWith(NotRegularError(st.st_mode), false);
    // A file that differs is an answer, not a failure: no system cause.
    t_lastError = 0;
    return static_cast<uint64_t>(st.st_size) == source.m_size &&
           static_cast<int64_t>(st.st_mtim.tv_sec) == source.m_modifiedSeconds &&
           static_cast<int64_t>(st.st_mtim.tv_nsec) == source.m_modifiedNanoseconds;
}

LinkResult LinkFileAtomic(CopySource& source, const CString& destination) {
    if (const int refusal = SourceRefusal(source.m_handle, source.m_openError, source.m_mode)) {
        return FailedWith(refusal, LinkResult::kNotLinked);
    }
    // The descriptor stays with the source: after a refusal the caller copies through it.
    const int in = static_cast<int>(source.m_handle);
    const char* name = nullptr;
    const int folder = t_destinationFolder.Folder(destination, name);
    if (folder == FolderCache::kNone) return LinkResult::kNotLinked;

    // A new name is linked under its final name at once: the link appears whole or not at all,
    // and the folder changes once.
    if (LinkDescriptor(in, folder, name)) return LinkResult::kLinked;
    if (errno != EEXIST) return Failed(LinkResult::kNotLinked);

    // A name taken already. When it is this very file (linked by an earlier run), a rename onto
    // it would do nothing and leave the temporary name behind, so it is told apart first.
    struct stat there, linked;
    if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(in, &linked) != 0) {
        return Failed(LinkResult::kNotLinked);
    }
    if (there.st_dev == linked.st_dev && there.st_ino == linked.st_ino) {
        return LinkResult::kLinked;
    }
    if (!MayReplace(folder, name)) return LinkResult::kNotLinked;
    TemporaryNames names;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const CString tempName = names.Next();
        if (!LinkDescriptor(in, folder, tempName.c_str())) {
            if (errno == EEXIST) continue;
            return Failed(LinkResult::kNotLinked);
        }
        if (RenameAt(folder, tempName.c_str(), name) != 0) {
            t_lastError = errno;
            ::unlinkat(folder, tempName.c_str(), 0);
            return LinkResult::kNotLinked;
        }
        return LinkResult::kLinked;
    }
    return FailedWith(EEXIST, LinkResult::kNotLinked);
}

namespace {

// Each side of a comparison is read in chunks of this size: large enough that the two files'
// reads alternate rarely (a disk then seeks rarely between them), small enough that both chunks
// stay in the processor's cache for the comparison.
constexpr size_t kCompareChunk = 512u << 10;

// The two chunks a comparison reads into, made once per thread: a verify compares file after file.
char* CompareBuffers() {
    thread_local std::vector<char> buffers;
    if (buffers.empty()) buffers.resize(2 * kCompareChunk);
    return buffers.data();
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 with errno set on failure.
ssize_t ReadFull(int fd, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Opens a file to compare, through `cache`'s folder, and reads what it is; -1 with the cause
// recorded when it does not open or is no regular file.
int OpenToCompare(FolderCache& cache, const CString& path, struct stat& st) {
    const char* name = nullptr;
    const int folder = cache.Folder(path, name);
    if (folder == FolderCache::kNone) return -1;
    // Non-blocking, so that a pipe in the file's place fails instead of waiting for a writer.
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Failed(-1);
    if (::fstat(fd, &st) != 0) {
        t_lastError = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return FailedWith(NotRegularError(st.st_mode), -1);
    }
    return fd;
}

}  // namespace

CompareResult CompareFiles(const CString& a, const CString& b, const CStopFlag& stop,
                           std::atomic<uint64_t>* read) {
    if (stop.IsRaised()) return CompareResult::kStopped;
    struct stat stA, stB;
    Fd inA(OpenToCompare(t_sourceFolder, a, stA));
    if (inA.get() < 0) return CompareResult::kFailed;
    Fd inB(OpenToCompare(t_compareFolder, b, stB));
    if (inB.get() < 0) return CompareResult::kFailed;
    if (stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino) return CompareResult::kSame;
    if (stA.st_size != stB.st_size) return CompareResult::kDifferent;

    // The sizes as the files were opened are compared; a file that shrinks meanwhile differs.
    const uint64_t size = static_cast<uint64_t>(stA.st_size);
    if (size > kCompareChunk) {
        ::posix_fadvise(inA.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        ::posix_fadvise(inB.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    char* const bufferA = CompareBuffers();
    char* const bufferB = bufferA + kCompareChunk;
    uint64_t done = 0;
    while (done < size) {
        if (stop.IsRaised()) return CompareResult::kStopped;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kCompareChunk));
        const ssize_t gotA = ReadFull(inA.get(), bufferA, want);
        if (gotA < 0) return Failed(CompareResult::kFailed);
        const ssize_t gotB = ReadFull(inB.get(), bufferB, want);
        if (gotB < 0) return Failed(CompareResult::kFailed);
        if (read) read->fetch_add(static_cast<uint64_t>(gotA + gotB), std::memory_order_relaxed);
        if (gotA != gotB || std::memcmp(bufferA, bufferB, static_cast<size_t>(gotA)) != 0) {
            return CompareResult::kDifferent;
        }
        if (static_cast<size_t>(gotA) < want) return CompareResult::kDifferent;
        done += want;
    }
    return CompareResult::kSame;
}

namespace {

// `name` with the case of its letters changed: ASCII letters swapped, or, for a name without
// them, upper-cased as NameKey upper-cases it. Equal to `name` when it has no letter that changes.
CString CaseVariant(const CString& name) {
    CString variant = name;
    bool changed = false;
    for (char& c : variant) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - ('a' - 'A'));
            changed = true;
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
            changed = true;
        }
    }
    return changed ? variant : FromUtf16(NameSortKey(name));
}

// Whether the folder open as `dir` lists an entry named exactly `name`.
bool Lists(int dir, const CString& name) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (name == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// What looking up the entry `name` of the folder `dir` under `variant`, its name with the case of
// its letters changed, tells: 1 when the variant names the same entry (the folder ignores case), 0
// when it names nothing or an entry of its own (it does not), -1 when the look-ups fail.
int VariantAnswer(int dir, const CString& name, const CString& variant) {
    struct stat entry, other;
    if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (::fstatat(dir, variant.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (entry.st_dev == other.st_dev && entry.st_ino == other.st_ino) return 1;
    // FUSE file systems may give each spelling an identity of its own: there the variant is the
    // same entry when the folder lists no entry under the variant's exact name.
    return Lists(dir, variant) ? 0 : 1;
}

// The platform's usual answer where no name tells: Linux file systems heed case.
constexpr bool kUsuallyIgnoresCase = false;

}  // namespace

bool FolderIgnoresCaseReadOnly(const CString& folder) {
    Fd dir(OpenFolder(folder, 0));
    if (dir.get() < 0) return Failed(kUsuallyIgnoresCase);
    {
        const int fd = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!listing && fd >= 0) ::close(fd);
        CString name;
        CString variant;
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
            name = entry->d_name;
            if (name == "." || name == "..") continue;
            variant = CaseVariant(name);
            if (variant != name) break;
            variant.clear();
        }
        if (listing) ::closedir(listing);
        if (!variant.empty()) {
            const int answer = VariantAnswer(dir.get(), name, variant);
            if (answer >= 0) return answer == 1;
        }
    }

    // An empty folder, or one whose names have no letters: its own name in the folder above it
    // tells, where that folder lies on the same file system (a mount point's name does not).
    // The name is the one it really has, links resolved.
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(dir.get());
    const ssize_t length = ::readlink(self.c_str(), real, sizeof real - 1);
    if (length <= 0 || real[0] != '/') return kUsuallyIgnoresCase;
    const CString path(real, static_cast<size_t>(length));
    const PathParts parts = SplitPath(path);
    const CString name = path.substr(parts.nameStart);
    const CString variant = CaseVariant(name);
    if (name.empty() || variant == name) return kUsuallyIgnoresCase;
    Fd parent(::openat(dir.get(), "..", kFolderFlags));
    struct stat own, above;
    if (parent.get() < 0 || ::fstat(dir.get(), &own) != 0 || ::fstat(parent.get(), &above) != 0 ||
        own.st_dev != above.st_dev) {
        return kUsuallyIgnoresCase;
    }
    const int answer = VariantAnswer(parent.get(), name, variant);
    return answer >= 0 ? answer == 1 : kUsuallyIgnoresCase;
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
            t_lastError = errno;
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

namespace {

int WriterFolder(intptr_t folder) { return folder >= 0 ? static_cast<int>(folder) : AT_FDCWD; }

// Gives the new file `fd` the permission bits of the file `name` in `folder` that it is to replace,
// and its owner where this user may give it away; nothing when there is no such file. False, with
// errno set, when that file's status or its bits could not be had.
bool TakeAccessOf(int folder, const char* name, int fd) {
    struct stat replaced;
    if (::fstatat(folder, name, &replaced, 0) != 0) return errno == ENOENT;
    // The owner carries over only where we may give it (as an administrator); the permission bits
    // always do.
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        // Not ours to give: the file becomes ours, which changes nothing for us.
    }
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const CString& path, WriterAccess access) : m_path(path) {
    // The folder is held open, so the temporary file is made and renamed in the same real folder.
    // It is the target itself (file.txt) or the settings folder, which the user may well reach
    // through a link: unlike a batch folder, it is followed.
    const PathParts parts = SplitPath(path);
    if (parts.folderLength != 0) {
        m_folder = OpenFolder(path.substr(0, parts.folderLength), 0);
        if (m_folder < 0) {
            m_failed = true;
            m_error = t_lastError = errno;
            return;
        }
    }
    m_handle = CreateTemporary(WriterFolder(m_folder), 0666, m_tempPath);
    if (m_handle < 0) {
        m_tempPath.clear();
        m_failed = true;
        m_error = t_lastError = errno;
        return;
    }
    if (access == WriterAccess::kKeepReplaced &&
        !TakeAccessOf(WriterFolder(m_folder), path.c_str() + parts.nameStart,
                      static_cast<int>(m_handle))) {
        m_failed = true;
        m_error = t_lastError = errno;
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    if (!m_tempPath.empty()) ::unlinkat(WriterFolder(m_folder), m_tempPath.c_str(), 0);
    if (m_folder >= 0) ::close(static_cast<int>(m_folder));
}

bool AtomicFileWriter::Write(const char* data, size_t size) {
    if (m_failed) return FailedWith(m_error, false);
    if (WriteAll(static_cast<int>(m_handle), data, size)) return true;
    m_failed = true;
    m_error = t_lastError = errno;
    return false;
}

bool AtomicFileWriter::Flush() {
    if (m_failed) return FailedWith(m_error, false);
    if (m_flushed) return true;
    Fd file(static_cast<int>(std::exchange(m_handle, -1)));
    // Flushed and closed first: the content is on the disk, and a deferred write error known,
    // before the rename shows the file.
    bool done = ::fsync(file.get()) == 0 || Failed(false);
    done = done && (file.Close() || Failed(false));
    if (!done) {
        m_failed = true;
        m_error = t_lastError;
        return false;
    }
    m_flushed = true;
    return true;
}

bool AtomicFileWriter::Commit() {
    if (!Flush()) return false;
    const int folder = WriterFolder(m_folder);
    const char* name = m_path.c_str() + SplitPath(m_path).nameStart;
    bool done = MayReplace(folder, name);
    done = done && (RenameAt(folder, m_tempPath.c_str(), name) == 0 || Failed(false));
    if (!done) {
        m_failed = true;
        m_error = t_lastError;
        return false;
    }
    m_tempPath.clear();
    return true;
}

CreateNewResult CreateNewFile(const CString& path) {
    AtPath at(path);
    if (!at.Opened()) return Failed(CreateNewResult::kFailed);
    // Mode 0666 less the umask, as any new file of the user's.
    Fd fd(
        ::openat(at.Folder(), at.Name(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return CreateNewResult::kCreated;
    t_lastError = errno;
    return errno == EEXIST ? CreateNewResult::kExists : CreateNewResult::kFailed;
}

}  // namespace fsvc
