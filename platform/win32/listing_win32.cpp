// A folder's entries, read with FindFirstFileW and put into the order NTFS keeps, with the kinds
// the enumeration tells.
#include <windows.h>

#include <vector>

#include "platform/win32/file_system_win32.h"

namespace fsvc {

using win32::ForEachEntry;

namespace {

EntryKind KindOf(DWORD attributes) {
    // A link or junction is looked up through to what it names, as the probe does.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kUnknown;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    return EntryKind::kFile;
}

// Reads a folder's entries, and their kinds when `kinds` is given.
bool ReadFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>* kinds) {
    return ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        names.emplace_back(data.cFileName);
        if (kinds) kinds->push_back(KindOf(data.dwFileAttributes));
        return true;
    });
}

}  // namespace

bool ListFolder(const CString& folder, std::vector<CString>& names) {
    const size_t first = names.size();
    if (!ReadFolder(folder, names, nullptr)) return false;
    // NTFS gives this order already; other file systems (FAT, network shares, Wine's host file
    // system) do not, and the same tree must give the same batches everywhere.
    SortNames(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    return true;
}

bool ListFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>& kinds) {
    names.clear();
    kinds.clear();
    if (!ReadFolder(folder, names, &kinds)) return false;
    SortListing(names, kinds);
    return true;
}

}  // namespace fsvc
