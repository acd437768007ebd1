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
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrova-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

namespace {

// Removes `name` under the folder `folder` and everything in it, by relative calls only.
void RemoveTreeAt(int folder, const char* name) {
    if (::unlinkat(folder, name, 0) == 0) return;
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = ::fdopendir(::dup(fd))) {
        std::vector<std::string> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") entries.push_back(entryName);
        }
        ::closedir(dir);
        for (const std::string& entry : entries) RemoveTreeAt(fd, entry.c_str());
    }
    ::close(fd);
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

}  // namespace

TempDir::~TempDir() {
    std::error_code ignored;
    // Permission tests may leave folders without access; give it back so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             FsPath(m_path), std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(FsPath(m_path), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(FsPath(m_path), ignored);
    // A tree deeper than the longest path (tests of deep trees) defeats removal by full paths.
    if (Exists(m_path)) RemoveTreeAt(AT_FDCWD, m_path.c_str());
}

void WriteSparseFile(const CString& path, uint64_t size) {
    MakeDirs(FsPath(path).parent_path().native());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    const struct timespec times[2] = {
        {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
        {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the modification time of " + path);
    }
}

FileTime ModificationTime(const CString& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileTime{};
    return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

int64_t TimeStepNanoseconds() { return 1; }

}  // namespace testing_support
