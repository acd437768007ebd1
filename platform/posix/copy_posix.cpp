// Copies a file into a batch folder atomically: the kernel's copy (or a buffered loop where it is
// refused) into an unnamed or temporary file, put under its final name only once complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/posix/file_system_posix.h"
#include "platform/stop_flag.h"

namespace fsvc {

using posix::Failed;
using posix::FailedWith;
using posix::Fd;

namespace {

// Chunk sizes keep a stop answered within a few milliseconds, even in the middle of a large file.
constexpr size_t kKernelCopyChunk = 2u << 20;
constexpr size_t kBufferCopyChunk = 1u << 20;

// Puts the complete named temporary file `out` in place of `name`: closed first, so that a
// deferred write error is known before the rename makes the copy visible.
bool PlaceNamed(Fd& out, int folder, const CString& tempName, const char* name) {
    if (!out.Close()) return Failed(false);
    if (!posix::MayReplace(folder, name)) return false;
    return posix::RenameAt(folder, tempName.c_str(), name) == 0 || Failed(false);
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
            n = posix::KernelCopySome(in, out, kKernelCopyChunk);
            if (n < 0 && errno != EINTR && total == 0 && KernelCopyRefused(errno)) {
                useKernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(kBufferCopyChunk);
            n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno != EINTR) {
                detail::RecordCopySide(CopySide::kSource);
                return Failed(CopyResult::kFailed);
            }
            if (n > 0 && !posix::WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
                return Failed(CopyResult::kFailed);
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            // The kernel's copy tells no side: its failures (a full disk, a quota, the file size
            // limit) are the copy's far more often than the source's.
            return Failed(CopyResult::kFailed);
        }
        if (n == 0) return CopyResult::kCopied;
        total += static_cast<uint64_t>(n);
        if (written) written->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
}

}  // namespace

namespace detail {

int SourceRefusal(intptr_t handle, int openError, bool /*sizeRead*/, uint32_t mode) {
    if (handle < 0) return openError != 0 ? openError : EBADF;
    return S_ISREG(mode) ? 0 : posix::NotRegularError(mode);
}

}  // namespace detail

CopySource::CopySource(const CString& path) : m_path(&path) {
    const char* name = nullptr;
    const int folder = posix::HeldFolder(path, detail::FolderUse::kSource, name);
    if (folder == -1) {
        m_openError = LastError();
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
        detail::RecordError(errno);
        if (fd >= 0) ::close(fd);
        if (::fstatat(folder, name, &st, 0) != 0) return;
    }
    m_sizeRead = true;
    m_size = static_cast<uint64_t>(st.st_size);
    m_mode = static_cast<uint32_t>(st.st_mode);
    m_modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    m_modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
}

uint64_t CopySource::ReadAhead(uint64_t nBytes) {
    if (m_handle < 0 || !S_ISREG(m_mode)) return 0;
    const uint64_t nAsked = std::min(nBytes, m_size);
    if (nAsked == 0) return 0;
    // Starts the reads without waiting for them; a refusal only means no head start.
    return ::posix_fadvise(static_cast<int>(m_handle), 0, static_cast<off_t>(nAsked),
                           POSIX_FADV_WILLNEED) == 0
               ? nAsked
               : 0;
}

CopySource::~CopySource() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

CopyResult detail::CopySourceAccess::Copy(CopySource& source, const FolderRef& held,
                                          const char* name, const CStopFlag& stop,
                                          std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    if (const int refusal = detail::SourceRefusal(source.m_handle, source.m_openError,
                                                  source.m_sizeRead, source.m_mode)) {
        detail::RecordCopySide(CopySide::kSource);
        return FailedWith(refusal, CopyResult::kFailed);
    }
    Fd in(static_cast<int>(std::exchange(source.m_handle, -1)));
    const int folder = posix::Dir(held);
    const mode_t mode = source.m_mode & 0777;

    for (;;) {
        detail::RecordCopySide(CopySide::kCopy);
        CString tempName;
        int fd =
            source.m_size <= posix::kUnnamedCopyLimit ? posix::CreateUnnamed(folder, mode) : -1;
        const bool unnamed = fd >= 0;
        if (!unnamed) {
            const detail::FolderRef held{folder, nullptr, 0};
            fd = static_cast<int>(detail::CreateTemporaryFile(held, mode, tempName));
        }
        Fd out(fd);
        // No temporary file could be made: its cause is recorded.
        if (out.get() < 0) return CopyResult::kFailed;

        uint64_t total = 0;
        CopyResult result = CopyContent(in.get(), out.get(), source.m_size, stop, written, total);
        bool linkRefused = false;
        if (result == CopyResult::kCopied) {
            // Keep the source's modification time, as the Windows copy does: a --resume takes a
            // copy whose time differs from its source's for one still to be made.
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(source.m_modifiedSeconds),
                                               static_cast<long>(source.m_modifiedNanoseconds)}};
            const int timeError = posix::SetTimes(out.get(), times) == 0 ? 0 : errno;
            const bool placed = unnamed ? posix::PlaceUnnamed(out, folder, name, linkRefused)
                                        : PlaceNamed(out, folder, tempName, name);
            // A copy without its time is complete and stays under its name, but it is a failure
            // with its cause, as `cp -p` has it: every --resume would copy it again.
            if (placed) {
                return timeError == 0 ? CopyResult::kCopied
                                      : FailedWith(timeError, CopyResult::kFailed);
            }
            result = CopyResult::kFailed;
        }
        // An unnamed file vanishes with its descriptor; a named one is removed.
        out.Drop();
        if (!unnamed) ::unlinkat(folder, tempName.c_str(), 0);
        if (written) written->fetch_sub(total, std::memory_order_relaxed);
        // Unnamed files could be made here but never linked: copy again the named way, and use
        // only that from now on.
        if (!linkRefused || ::lseek(in.get(), 0, SEEK_SET) != 0) return result;
        posix::GiveUpUnnamedFiles();
    }
}

bool detail::CopySourceAccess::Same(const CopySource& source, const FolderRef& held,
                                    const char* name) {
    if (!source.m_sizeRead) {
        return FailedWith(source.m_openError != 0 ? source.m_openError : ENOENT, false);
    }
    if (!S_ISREG(source.m_mode)) return FailedWith(posix::NotRegularError(source.m_mode), false);
    // Looked at as the copy would write it: in the real batch folder, the name itself not
    // followed, so that a link there never stands for a copy.
    const int folder = posix::Dir(held);
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(false);
    if (S_ISLNK(st.st_mode)) return FailedWith(ELOOP, false);
    if (!S_ISREG(st.st_mode)) return FailedWith(posix::NotRegularError(st.st_mode), false);
    // A file that differs is an answer, not a failure: no system cause.
    detail::RecordError(0);
    return static_cast<uint64_t>(st.st_size) == source.m_size &&
           static_cast<int64_t>(st.st_mtim.tv_sec) == source.m_modifiedSeconds &&
           static_cast<int64_t>(st.st_mtim.tv_nsec) == source.m_modifiedNanoseconds;
}

bool CopiesClone(const CString& source, const CString& target) {
    // BTRFS_SUPER_MAGIC, as statfs reports it.
    constexpr decltype(statfs::f_type) kBtrfs = 0x9123683E;
    struct stat from, into;
    struct statfs fs;
    return posix::StatPath(source, from, 0) && posix::StatPath(target, into, 0) &&
           from.st_dev == into.st_dev && ::statfs(source.c_str(), &fs) == 0 && fs.f_type == kBtrfs;
}

CopyResult CopyFileAtomic(CopySource& source, const CString& destination, const CStopFlag& stop,
                          std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    const char* name = nullptr;
    const int folder = posix::HeldFolder(destination, detail::FolderUse::kDestination, name);
    if (folder == -1) {
        detail::RecordCopySide(CopySide::kFolder);
        return CopyResult::kFailed;
    }
    return detail::CopySourceAccess::Copy(source, detail::FolderRef{folder, nullptr, 0}, name, stop,
                                          written);
}

CopyResult CopyFileAtomic(CopySource& source, const HeldFolder& folder, const CString& name,
                          const CStopFlag& stop, std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    if (!folder.Valid()) {
        detail::RecordCopySide(CopySide::kFolder);
        return FailedWith(folder.Error(), CopyResult::kFailed);
    }
    return detail::CopySourceAccess::Copy(source, detail::FolderRef{folder.Handle(), nullptr, 0},
                                          name.c_str(), stop, written);
}

bool SameSizeAndTime(const CopySource& source, const CString& destination) {
    const char* name = nullptr;
    const int folder = posix::HeldFolder(destination, detail::FolderUse::kDestination, name);
    if (folder == -1) return false;
    return detail::CopySourceAccess::Same(source, detail::FolderRef{folder, nullptr, 0}, name);
}

bool SameSizeAndTime(const CopySource& source, const HeldFolder& folder, const CString& name) {
    if (!folder.Valid()) return FailedWith(folder.Error(), false);
    return detail::CopySourceAccess::Same(source, detail::FolderRef{folder.Handle(), nullptr, 0},
                                          name.c_str());
}

}  // namespace fsvc
