#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_system.h"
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

// Records errno as the cause of a failure and gives `result`, for `return Failed(false);`.
template <class T>
T Failed(T result) {
    t_lastError = errno;
    return result;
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
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int m_fd;
};

CString FolderOf(const CString& path) {
    const size_t slash = path.rfind('/');
    if (slash == CString::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The folder of the previous call's path, kept open for the next call on this thread: a walk
// opens the files of one folder one after another, and copies go one after another into one
// batch folder, so most opens name a file in the folder just used. Opening by name relative to the
// open folder spares walking the whole path again. Per thread, and only on the job's paths: a
// worker's folders close when it ends.
class FolderCache {
  public:
    ~FolderCache() { Forget(); }

    // A descriptor to open `path` relative to (AT_FDCWD when the folder does not open) and the
    // part of `path` to open through it.
    int Folder(const CString& path, const char*& rest) {
        const size_t slash = path.rfind('/');
        if (slash == CString::npos || slash == 0) {
            rest = path.c_str();
            return AT_FDCWD;
        }
        if (m_fd < 0 || m_folder.size() != slash || path.compare(0, slash, m_folder) != 0) {
            if (m_fd >= 0) ::close(m_fd);
            m_folder.assign(path, 0, slash);
            m_fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (m_fd < 0) {
            rest = path.c_str();
            return AT_FDCWD;
        }
        rest = path.c_str() + slash + 1;
        return m_fd;
    }

    void Forget() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_folder.clear();
    }

  private:
    CString m_folder;
    int m_fd = -1;
};

thread_local FolderCache t_sourceFolder;
thread_local FolderCache t_destinationFolder;

int OpenSource(const CString& path) {
    const char* name = nullptr;
    const int folder = t_sourceFolder.Folder(path, name);
    // Non-blocking, so that a pipe never waits for a writer; on a regular file the flag changes
    // nothing.
    return ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Makes temporary names beside `path`, a new one each time.
class TemporaryNames {
  public:
    explicit TemporaryNames(const CString& path)
        : m_prefix(FolderOf(path) + "/" + kTempPrefix + std::to_string(::getpid()) + "-") {}
    CString Next() { return m_prefix + std::to_string(s_counter.fetch_add(1)) + kTempSuffix; }

  private:
    static std::atomic<unsigned long> s_counter;
    CString m_prefix;
};
std::atomic<unsigned long> TemporaryNames::s_counter{0};

// Creates a new temporary file beside `path` and gives its descriptor and name.
int CreateTemporary(const CString& path, mode_t mode, CString& tempPath) {
    TemporaryNames names(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = names.Next();
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Files up to this size are written to an unnamed file that then appears under its final name in
// one step (O_TMPFILE, then a link): the directory changes once per file instead of three times
// (temporary name created, renamed, final name replaced). Larger files keep a named temporary
// file; for them the two extra directory changes cost nothing next to the copy.
constexpr uint64_t kUnnamedCopyLimit = 64u << 20;

// Cleared for the rest of the run once a file system refuses unnamed files or /proc, through
// which an unnamed file is linked, is missing.
std::atomic<bool> g_unnamedUsable{true};

int CreateUnnamed(const CString& destination, mode_t mode) {
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    if (!procMounted || !g_unnamedUsable.load(std::memory_order_relaxed)) return -1;
    const char* name = nullptr;
    const int folder = t_destinationFolder.Folder(destination, name);
    const int fd =
        folder == AT_FDCWD
            ? ::open(FolderOf(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
            : ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        g_unnamedUsable.store(false, std::memory_order_relaxed);
    }
    return fd;
}

// Gives the complete unnamed file `fd` the name `destination`. A file already there is replaced
// in one step: the new file is linked under a temporary name and renamed over it.
// Links the unnamed file `fd` as `path`: through the descriptor itself where the kernel lets this
// user do so, else through its /proc entry. Sets errno on failure.
bool LinkDescriptor(int fd, const CString& path) {
    static std::atomic<bool> byDescriptor{true};
    const char* name = nullptr;
    const int folder = t_destinationFolder.Folder(path, name);
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

bool LinkUnnamed(int fd, const CString& destination) {
    if (LinkDescriptor(fd, destination)) return true;
    if (errno != EEXIST) return false;
    TemporaryNames names(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const CString tempPath = names.Next();
        if (!LinkDescriptor(fd, tempPath)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(tempPath.c_str(), destination.c_str()) == 0) return true;
        ::unlink(tempPath.c_str());
        return false;
    }
    return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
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
// not 0 (the size the batch rule counted; sparing the call that would only find the end). Gives
// kStopped when the flag was raised first.
CopyResult CopyContent(int in, int out, uint64_t size, const CStopFlag& stop,
                       std::atomic<uint64_t>* written, uint64_t& total) {
    bool useKernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (size != 0 && total >= size) return CopyResult::kCopied;
        if (stop.IsRaised()) return CopyResult::kStopped;
        ssize_t n;
        if (useKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
            if (n < 0 && errno != EINTR && total == 0 && KernelCopyRefused(errno)) {
                useKernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(kBufferCopyChunk);
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
                return CopyResult::kFailed;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return CopyResult::kFailed;
        }
        if (n == 0) return CopyResult::kCopied;
        total += static_cast<uint64_t>(n);
        if (written) written->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
}

}  // namespace

bool ProbeOpenForReading(const CString& path) {
    // Non-blocking, so that probing a pipe never waits for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st;
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const CString& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CString ContainingFolder(const CString& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == CString::npos) return CString();
    const size_t separator = path.find_last_of('/', end);
    if (separator == CString::npos) return CString();
    const size_t folderEnd = path.find_last_not_of('/', separator);
    return folderEnd == CString::npos ? CString("/") : path.substr(0, folderEnd + 1);
}

bool IsDirectoryEmpty(const CString& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool CreateFolder(const CString& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool GetFolderId(const CString& path, FolderId& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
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
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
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
}

bool OpensForReading(const CString& path) {
    // For a regular file, the permission check that an open for reading makes, without opening
    // it: a walk asks this of every file it collects.
    const char* name = nullptr;
    const int folder = t_sourceFolder.Folder(path, name);
    return ::faccessat(folder, name, R_OK, AT_EACCESS) == 0;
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
    // A new name in lower case; the file system ignores case when its upper-case form then names
    // the same file.
    CString probePath;
    const int fd = CreateTemporary(folder + "/probe", 0600, probePath);
    if (fd < 0) return false;
    ::close(fd);
    const size_t nameStart = probePath.rfind('/') + 1;
    CString upper = probePath;
    for (size_t i = nameStart; i < upper.size(); ++i) {
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
    }
    struct stat lowerStat, upperStat;
    const bool same = ::stat(probePath.c_str(), &lowerStat) == 0 &&
                      ::stat(upper.c_str(), &upperStat) == 0 &&
                      lowerStat.st_dev == upperStat.st_dev && lowerStat.st_ino == upperStat.st_ino;
    ::unlink(probePath.c_str());
    return same;
}

bool RemoveFile(const CString& path) { return ::unlink(path.c_str()) == 0; }

bool TargetLock::Acquire(const CString& folder) {
    Release();
    // A lock on the folder itself: it ends with the descriptor, so with the process, and needs no
    // file of its own.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void TargetLock::Release() {
    if (m_handle == kNone) return;
    ::close(static_cast<int>(std::exchange(m_handle, kNone)));
}

bool IsRealFolder(const CString& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Failed(false);
    if (S_ISDIR(st.st_mode)) return true;
    // A link is what the copies must not go through; anything else is no folder at all.
    t_lastError = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return false;
}

bool GetAncestorIds(const CString& path, std::vector<FolderId>& ids) {
    ids.clear();
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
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
    return !ids.empty();
}

int LastError() { return t_lastError; }

CString ErrorText(int error) { return std::strerror(error); }

bool GetFileSize(const CString& path, uint64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        size = 0;
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

CopySource::CopySource(const CString& path) : m_path(&path) {
    // A source replaced by a pipe since it was collected fails instead of waiting for a writer.
    const int fd = OpenSource(path);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        m_handle = fd;
    } else {
        if (fd >= 0) ::close(fd);
        // Not open: the size as GetFileSize reads it, from the path.
        if (::stat(path.c_str(), &st) != 0) return;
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
    Fd in(static_cast<int>(std::exchange(source.m_handle, -1)));
    if (in.get() < 0 || !S_ISREG(source.m_mode)) return CopyResult::kFailed;
    const mode_t mode = source.m_mode & 0777;
    // Set once an unnamed file has been linked: from then on a failed link is the destination's
    // fault, not a file system or kernel that cannot link unnamed files.
    static std::atomic<bool> unnamedLinked{false};

    for (;;) {
        CString tempPath;
        int fd = source.m_size <= kUnnamedCopyLimit ? CreateUnnamed(destination, mode) : -1;
        const bool unnamed = fd >= 0;
        if (!unnamed) fd = CreateTemporary(destination, mode, tempPath);
        Fd out(fd);
        if (out.get() < 0) return CopyResult::kFailed;

        uint64_t total = 0;
        CopyResult result = CopyContent(in.get(), out.get(), source.m_size, stop, written, total);
        bool linkRefused = false;
        if (result == CopyResult::kCopied) {
            // Keep the source's modification time, as the Windows copy does.
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(source.m_modifiedSeconds),
                                               static_cast<long>(source.m_modifiedNanoseconds)}};
            ::futimens(out.get(), times);
            bool named;
            if (unnamed) {
                named = LinkUnnamed(out.get(), destination);
                if (named) unnamedLinked.store(true, std::memory_order_relaxed);
                linkRefused = !named && !unnamedLinked.load(std::memory_order_relaxed);
                named = named && out.Close();
            } else {
                named = out.Close() && ::rename(tempPath.c_str(), destination.c_str()) == 0;
            }
            if (!named) result = CopyResult::kFailed;
        }
        if (result == CopyResult::kCopied) return result;
        // An unnamed file vanishes with its descriptor; a named one is removed.
        out.Close();
        if (!unnamed) ::unlink(tempPath.c_str());
        if (written) written->fetch_sub(total, std::memory_order_relaxed);
        // Unnamed files could be made here but never linked: copy again the named way, and use
        // only that from now on.
        if (!linkRefused || ::lseek(in.get(), 0, SEEK_SET) != 0) return result;
        g_unnamedUsable.store(false, std::memory_order_relaxed);
    }
}

AtomicFileWriter::AtomicFileWriter(const CString& path) : m_path(path) {
    m_handle = CreateTemporary(path, 0666, m_tempPath);
    m_failed = m_handle < 0;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

bool AtomicFileWriter::Write(const char* data, size_t size) {
    if (!m_failed && !WriteAll(static_cast<int>(m_handle), data, size)) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Commit() {
    if (m_failed) return false;
    const int fd = static_cast<int>(std::exchange(m_handle, -1));
    if (::close(fd) != 0 || ::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        m_failed = true;
        return false;
    }
    m_tempPath.clear();
    return true;
}

CreateNewResult CreateNewFile(const CString& path) {
    // Mode 0666 less the umask, as any new file of the user's.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return CreateNewResult::kCreated;
    return errno == EEXIST ? CreateNewResult::kExists : CreateNewResult::kFailed;
}

bool IsTemporaryName(const CString& name) {
    const size_t prefix = sizeof(kTempPrefix) - 1;
    const size_t suffix = sizeof(kTempSuffix) - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kTempPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

}  // namespace fsvc
