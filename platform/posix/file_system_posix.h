// What the POSIX file services' files share: failure recording, the descriptor holder, paths
// opened relative to folder descriptors, and the system calls a test can make fail. Only the
// POSIX backend includes this.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc::posix {

// Records errno as the cause of a failure and gives `result`, for `return Failed(false);`. Called
// at the point of failure, before any cleanup call can change errno.
template <class T>
T Failed(T result) {
    detail::RecordError(errno);
    return result;
}

// Records `error` as the cause of a failure and gives `result`.
template <class T>
T FailedWith(int error, T result) {
    detail::RecordError(error);
    return result;
}

// The cause given for a file that is there but is no regular file: copying or reading a folder,
// pipe, device or socket as a file is not something the program does.
inline int NotRegularError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EOPNOTSUPP; }

// The calls a test can make fail (see file_system_faults.h); each counts itself and, when a test
// asked it to fail, fails with that error in errno.
int CheckedClose(int fd);
ssize_t WriteSome(int fd, const char* data, size_t size);
ssize_t KernelCopySome(int in, int out, size_t size);
int OpenUnnamed(int folder, mode_t mode);
int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int RenameAt(int folder, const char* from, const char* to);
int SetTimes(int fd, const struct timespec times[2]);

// Writes all of `data`, through WriteSome; false with errno set.
bool WriteAll(int fd, const char* data, size_t size);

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
PathParts SplitPath(const CString& path);

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens the folder `folder` for the *at calls to name things in it, at any length: a path the
// kernel takes whole opens in one call, a longer one piece by piece. `lastFlags` go to the open of
// the folder's own last part (O_NOFOLLOW: it must not be a link). -1 with errno set.
int OpenFolder(const CString& folder, int lastFlags);

// The folder at `path` opened for use as the folder of *at calls only, which needs no right to
// read it; -1 with errno set.
int OpenFolderPath(const CString& path);

// A path ready for the *at calls: a path the kernel takes whole is used as it is, relative to the
// working folder, with no call made; a longer one becomes its folder, opened by OpenFolder, and
// its last part.
class AtPath {
  public:
    explicit AtPath(const CString& path);
    ~AtPath();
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

// Gets what stat(2) tells of `path` at any length, following links unless `flags` says
// AT_SYMLINK_NOFOLLOW; false with errno set.
bool StatPath(const CString& path, struct stat& st, int flags);

// The descriptor of a folder the primitives were handed: the working folder where none is held.
inline int Dir(const detail::FolderRef& folder) {
    return folder.handle == detail::kNoFolder ? AT_FDCWD : static_cast<int>(folder.handle);
}

// The folder `path` lies in, as this thread keeps it open for `use` (see detail::HoldFolder), and
// the part of `path` to open through it: AT_FDCWD for a bare name; -1 with the cause recorded.
int HeldFolder(const CString& path, detail::FolderUse use, const char*& name);

// Opens the regular file at `path` for reading; -1 (the cause recorded) for anything else.
// Non-blocking, so that a pipe in the file's place fails instead of waiting for a writer. `st`
// gets the open file's status.
int OpenRegularForReading(const CString& path, struct stat& st);

// Whether the file at `name` may be replaced (see detail::MayReplace); records the cause when not.
bool MayReplace(int folder, const char* name);

// Links the open file `fd` as `name` in `folder`: through the descriptor itself where the kernel
// lets this user do so, else through its /proc entry. Sets errno on failure.
bool LinkDescriptor(int fd, int folder, const char* name);

// Files up to this size are written to an unnamed file that then appears under its final name in
// one step (O_TMPFILE, then a link): the directory changes once per file instead of three times
// (temporary name created, renamed, final name replaced). Larger files keep a named temporary
// file; for them the two extra directory changes cost nothing next to the copy.
constexpr uint64_t kUnnamedCopyLimit = 64u << 20;

// A new unnamed file in `folder` for a copy to write; -1 (errno set) where none can be made, also
// once unnamed files have been found unusable in this run.
int CreateUnnamed(int folder, mode_t mode);

// Gives the complete unnamed file `out` the name `name` in `folder` and closes it; false with the
// cause recorded. `linkRefused` tells that linking itself failed before any unnamed file was ever
// linked: the copy then goes the named way.
bool PlaceUnnamed(Fd& out, int folder, const char* name, bool& linkRefused);

// Uses no unnamed files for the rest of the run: they could be made here but never linked.
void GiveUpUnnamedFiles();

}  // namespace fsvc::posix
