// Whether a folder's file system ignores the case of names: by a temporary file's two spellings,
// or, writing nothing, by an entry looked up under its name with the case changed; and the key
// under which names are the same.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_system_posix.h"

namespace fsvc {

using posix::Failed;
using posix::FailedWith;
using posix::Fd;

namespace detail {

CString UpperCaseName(const CString& name) { return FromUtf16(NameSortKey(name)); }

}  // namespace detail

namespace {

// FolderIgnoresCase of the folder open as `dir`.
bool IgnoresCaseIn(const Fd& dir) {
    // A new file under a lower-case name that no one else uses; the file system ignores case when
    // its upper-case form then names the same file. The same identity says so where the file
    // system keeps one; FUSE file systems may give each spelling an identity of its own, so there
    // the file's content, its own name, is compared.
    CString lower;
    {
        const detail::FolderRef held{dir.get(), nullptr, 0};
        Fd file(static_cast<int>(detail::CreateTemporaryFile(held, 0600, lower)));
        if (file.get() < 0) return false;
        if (!posix::WriteAll(file.get(), lower.data(), lower.size())) {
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

}  // namespace

bool FolderIgnoresCase(const CString& folder) {
    Fd dir(posix::OpenFolder(folder, 0));
    return dir.get() >= 0 && IgnoresCaseIn(dir);
}

bool FolderIgnoresCase(const HeldFolder& folder) {
    if (!folder.Valid()) return FailedWith(folder.Error(), false);
    Fd dir(::fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0));
    return dir.get() >= 0 && IgnoresCaseIn(dir);
}

bool NameReachesEntry(const CString&) { return true; }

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

// FolderIgnoresCaseReadOnly of the folder open as `dir`.
bool IgnoresCaseReadOnlyIn(const Fd& dir) {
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
    const posix::PathParts parts = posix::SplitPath(path);
    const CString name = path.substr(parts.nameStart);
    const CString variant = CaseVariant(name);
    if (name.empty() || variant == name) return kUsuallyIgnoresCase;
    Fd parent(::openat(dir.get(), "..", posix::kFolderFlags));
    struct stat own, above;
    if (parent.get() < 0 || ::fstat(dir.get(), &own) != 0 || ::fstat(parent.get(), &above) != 0 ||
        own.st_dev != above.st_dev) {
        return kUsuallyIgnoresCase;
    }
    const int answer = VariantAnswer(parent.get(), name, variant);
    return answer >= 0 ? answer == 1 : kUsuallyIgnoresCase;
}

}  // namespace

bool FolderIgnoresCaseReadOnly(const CString& folder) {
    Fd dir(posix::OpenFolder(folder, 0));
    if (dir.get() < 0) return Failed(kUsuallyIgnoresCase);
    return IgnoresCaseReadOnlyIn(dir);
}

bool FolderIgnoresCaseReadOnly(const HeldFolder& folder) {
    if (!folder.Valid()) return FailedWith(folder.Error(), kUsuallyIgnoresCase);
    Fd dir(::fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) return Failed(kUsuallyIgnoresCase);
    return IgnoresCaseReadOnlyIn(dir);
}

}  // namespace fsvc
