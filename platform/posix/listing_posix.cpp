// A folder's entries, read and put into the order NTFS keeps, with the kinds the enumeration tells.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/file_system_posix.h"

namespace fsvc {

using posix::AtPath;
using posix::Failed;
using posix::FailedWith;
using posix::Fd;

namespace {

// Opens the folder `name` of the folder `folder` for reading its entries through a descriptor of
// its own; null with errno set when it does not.
DIR* OpenListingAt(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

// Opens a folder for reading its entries, at any length; null with errno set when it does not.
DIR* OpenListing(const CString& path) {
    if (path.size() < PATH_MAX) return ::opendir(path.c_str());
    AtPath at(path);
    if (!at.Opened()) return nullptr;
    return OpenListingAt(at.Folder(), at.Name());
}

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
bool ReadFolder(DIR* dir, std::vector<CString>& names, std::vector<EntryKind>* kinds, bool exact) {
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

// Opens the held folder for reading its entries; null with errno set.
DIR* OpenListing(const HeldFolder& folder) {
    if (!folder.Valid()) {
        errno = folder.Error();
        return nullptr;
    }
    return OpenListingAt(static_cast<int>(folder.Handle()), ".");
}

}  // namespace

bool ListFolder(const HeldFolder& folder, std::vector<CString>& names) {
    const size_t first = names.size();
    if (!ReadFolder(OpenListing(folder), names, nullptr, true)) return false;
    SortNames(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    return true;
}

bool ListFolder(const CString& folder, std::vector<CString>& names) {
    const size_t first = names.size();
    if (!ReadFolder(OpenListing(folder), names, nullptr, true)) return false;
    SortNames(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    return true;
}

bool ListFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>& kinds) {
    names.clear();
    kinds.clear();
    if (!ReadFolder(OpenListing(folder), names, &kinds, false)) return false;
    SortListing(names, kinds);
    return true;
}

}  // namespace fsvc
