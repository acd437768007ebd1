// One entry at a path: opening for reading, what it is, its identity, its folders up to the root,
// creating a folder and removing a file, reading a whole file, and the system's error texts.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/file_system_win32.h"

namespace fsvc {

using win32::Combine;
using win32::Failed;
using win32::FailedWith;
using win32::FinalPath;
using win32::FullPath;
using win32::Handle;
using win32::IsSeparator;
using win32::kErrorReparsePointEncountered;
using win32::RootLength;

namespace win32 {

// The open that the probe makes: read access, others allowed to read and write, an existing path.
// A folder does not open this way (no backup semantics are asked for).
bool OpensAsFile(const CString& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.Valid()) return Failed(false);
    return true;
}

// Opens a file or folder, links followed, only to read what it is: backup semantics are what let
// a folder open at all, and no access is asked for.
HANDLE OpenForIdentity(const CString& path) {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The identity and attributes of what `handle` has open; false with the cause recorded.
bool ReadIdentity(HANDLE handle, FolderId& id, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return Failed(false);
    id.volume = info.dwVolumeSerialNumber;
    id.index = Combine(info.nFileIndexHigh, info.nFileIndexLow);
    attributes = info.dwFileAttributes;
    return true;
}

// Opens the folder at `path` into `folder`, links followed, and reads its identity; false with
// the cause recorded when it does not open or is no folder.
bool OpenFolderIdentity(const CString& path, Handle& folder, FolderId& id) {
    folder.Reset(OpenForIdentity(path));
    if (!folder.Valid()) return Failed(false);
    DWORD attributes = 0;
    if (!ReadIdentity(folder.get(), id, attributes)) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    return true;
}

// Opens an entry without following a link at its name, only to read its identity.
HANDLE OpenEntryForIdentity(const CString& path) {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether `a` and `b` name one file (hard links of it, or the same name), links at either name
// not followed. False when either cannot be opened.
bool SameEntry(const CString& a, const CString& b) {
    Handle first(OpenEntryForIdentity(a));
    Handle second(OpenEntryForIdentity(b));
    if (!first.Valid() || !second.Valid()) return false;
    FolderId idA, idB;
    DWORD attributes = 0;
    return ReadIdentity(first.get(), idA, attributes) &&
           ReadIdentity(second.get(), idB, attributes) && idA == idB;
}

}  // namespace win32

using win32::OpenForIdentity;
using win32::OpensAsFile;
using win32::ReadIdentity;

namespace {

// Whether the reparse point at `path` leads to another place (a symbolic link, a junction, a
// mounted volume), rather than only keeping the folder's content in a special way (a cloud
// placeholder, a deduplicated or compressed folder), which leaves the folder where it is.
bool LeadsElsewhere(CString path) {
    while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':') {
        path.pop_back();
    }
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(path.c_str(), &data);
    // When its kind cannot be read it is taken for a link: nothing is ever written through one.
    if (search == INVALID_HANDLE_VALUE) return true;
    ::FindClose(search);
    // For a reparse point the enumeration gives its tag here.
    return IsReparseTagNameSurrogate(data.dwReserved0);
}

}  // namespace

bool ProbeOpenForReading(const CString& path) { return OpensAsFile(path); }

bool IsDirectory(const CString& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(false);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // These are the link's own attributes: what it leads to decides, and a link that leads
        // nowhere is no folder.
        Handle target(OpenForIdentity(path));
        if (!target.Valid()) return Failed(false);
        FolderId ignored;
        if (!ReadIdentity(target.get(), ignored, attributes)) return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    return true;
}

bool CreateFolder(const CString& path) {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return Failed(false);
    return true;
}

bool GetFolderId(const CString& path, FolderId& id) {
    Handle folder(OpenForIdentity(path));
    if (!folder.Valid()) return Failed(false);
    DWORD attributes = 0;
    return ReadIdentity(folder.get(), id, attributes);
}

bool OpensForReading(const CString& path) { return OpensAsFile(path); }

bool NameReachesEntry(const CString& name) {
    if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
        return FailedWith(ERROR_INVALID_NAME, false);
    }
    return true;
}

bool RemoveFile(const CString& path) {
    if (!::DeleteFileW(path.c_str())) return Failed(false);
    return true;
}

bool IsRealFolder(const CString& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(false);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && LeadsElsewhere(path)) {
        return FailedWith(kErrorReparsePointEncountered, false);
    }
    return true;
}

bool GetAncestorIds(const CString& path, std::vector<FolderId>& ids) {
    ids.clear();
    FolderId id;
    Handle folder(INVALID_HANDLE_VALUE);
    if (!OpenFolderIdentity(path, folder, id)) return false;
    ids.push_back(id);
    // The folders above are those of where the folder really is, links resolved; Windows would
    // resolve a ".." in the path by its text, which a link makes wrong.
    CString level = FinalPath(folder.get());
    if (level.empty()) level = FullPath(path);
    folder.Close();
    const size_t root = RootLength(level);
    if (root == 0) return true;
    for (;;) {
        while (level.size() > root && IsSeparator(level.back())) level.pop_back();
        if (level.size() <= root) break;
        const size_t separator = level.find_last_of(L"\\/");
        level.resize(separator < root ? root : separator);
        // A level that cannot be opened is left out; those it has been seen above still count.
        FolderId above;
        if (GetFolderId(level, above) && !(above == ids.back())) ids.push_back(above);
    }
    return true;
}

bool IsNotFoundError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

CString ErrorText(int error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    CString text = length && buffer ? CString(buffer, length) : L"error " + std::to_wstring(error);
    if (buffer) ::LocalFree(buffer);
    // The system's texts end with a period and a line end, which a message built around one
    // does not want.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

bool GetFileSize(const CString& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        size = 0;
        return Failed(false);
    }
    size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
}

bool ReadWholeFile(const CString& path, std::string& content, uint64_t maxBytes) {
    content.clear();
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) return Failed(false);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return FailedWith(ERROR_INVALID_FUNCTION, false);
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) return Failed(false);
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes)
        return FailedWith(ERROR_FILE_TOO_LARGE, false);
    content.reserve(static_cast<size_t>(size.QuadPart));
    char chunk[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
            content.clear();
            return Failed(false);
        }
        if (n == 0) return true;
        // The file may have grown since its size was read.
        if (n > maxBytes - content.size()) {
            content.clear();
            return FailedWith(ERROR_FILE_TOO_LARGE, false);
        }
        content.append(chunk, n);
    }
}

}  // namespace fsvc
