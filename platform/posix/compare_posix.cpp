// The calls under a comparison of two files: a regular file opened in a held folder for reading
// from start to end, and full reads of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_system_posix.h"

namespace fsvc::detail {

intptr_t OpenToCompare(const FolderRef& folder, const char* name, OpenedFile& facts) {
    // Non-blocking, so that a pipe in the file's place fails instead of waiting for a writer.
    posix::Fd fd(::openat(posix::Dir(folder), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return posix::Failed(kNoFile);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return posix::Failed(kNoFile);
    if (!S_ISREG(st.st_mode)) return posix::FailedWith(posix::NotRegularError(st.st_mode), kNoFile);
    facts.id = FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    facts.size = static_cast<uint64_t>(st.st_size);
    return fd.Release();
}

void ReadSequentially(intptr_t file) {
    ::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool ReadFull(intptr_t file, char* data, size_t size, size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::read(static_cast<int>(file), data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::Failed(false);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace fsvc::detail
