/*
 * The POSIX side of the test folder and of the questions tests ask about their platform. TempDir
 * makes its folder with mkdtemp; its destructor has RemoveContents empty the folder from the
 * inside and then removes the folder itself. Errors during this removal are passed over, as it
 * runs in a destructor, while helpers that fail to make something a test needs throw. Many of the
 * other functions are fixed answers, where an empty reason means that the feature is available.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the six X's, so the
    // pattern must be a string it can change.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrova-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

namespace {

// Removes everything in the open folder `folder`. Names are taken relative to open folders, so a
// tree deeper than PATH_MAX (which no whole path reaches) goes too; a folder first gets back the
// access its removal needs, which permission tests may have taken away.
void RemoveContents(int folder) {
    // A second descriptor for the same folder: closedir() closes the one given to fdopendir(),
    // while `folder` must stay open for the removals below.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        if (listed >= 0) ::close(listed);
        return;
    }
    // Names are gathered before anything is removed, since removing entries during a listing can
    // disturb it. The listing is also closed before going deeper, which leaves one open descriptor
    // per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        // Removes files, pipes, sockets and links alike; a link goes without its target being
        // touched.
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        // Not a file: a folder, which is emptied first.
        ::fchmodat(folder, name.c_str(), 0700, 0);
        // O_NOFOLLOW keeps the removal from passing through a link into a folder outside the tree.
        const int inner =
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
            RemoveContents(inner);
            ::close(inner);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

TempDir::~TempDir() {
    ::chmod(m_path.c_str(), 0700);
    const int folder = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        RemoveContents(folder);
        ::close(folder);
    }
    ::rmdir(m_path.c_str());
}

void WriteSparseFile(const CString& path, uint64_t size) {
    MakeDirs(FsPath(path).parent_path().native());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ftruncate sets the length without writing data, so the file reads as zeros.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot create sparse file " + path);
    }
    ::close(fd);
}

bool RunningAsRoot() { return ::geteuid() == 0; }

bool NamesIgnoreCase() { return false; }

bool SameName(const CString& a, const CString& b) { return a == b; }

bool ValidName(const CString& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == CString::npos &&
           name.find('\0') == CString::npos;
}

bool NamesAreBytes() { return true; }

std::string PipesUnavailable() { return std::string(); }

void MakeNamedPipe(const CString& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make pipe " + path);
}

void ReleasePipeReader(const CString& path) {
    // With O_NONBLOCK this open fails at once when no reader is there, instead of waiting for one.
    // A reader blocked in its own open is let through, and closing the writer then gives it end of
    // file.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
}

std::string LinksUnavailable() { return std::string(); }

void MakeFolderLink(const CString& target, const CString& link) {
    std::filesystem::create_directory_symlink(FsPath(target), FsPath(link));
}

void MakeFileLink(const CString& target, const CString& link) {
    std::filesystem::create_symlink(FsPath(target), FsPath(link));
}

bool UnderWine() { return false; }

std::string CopyProgressUnavailable() { return std::string(); }

uint64_t StoppedCopySize(uint64_t size) { return size; }

bool ProfileKeepsValuesAsTyped() { return true; }

void SetModificationTime(const CString& path, int64_t seconds, int64_t nanoseconds) {
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {
        {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
        {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the modification time of " + path);
    }
}

FileTime ModificationTime(const CString& path) {
    struct stat st {};
    // A path that cannot be examined gives zeros, the same as a file dated at the start of 1970.
    if (::stat(path.c_str(), &st) != 0) return FileTime{};
    return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

int64_t TimeStepNanoseconds() { return 1; }

}  // namespace testing_support
