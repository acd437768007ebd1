// Paths on Windows: a held folder is the path up to a name, the root of a full path, where an open
// folder really is, and the folder that holds an entry.
#include <windows.h>

#include "platform/win32/file_system_win32.h"

namespace fsvc {
namespace win32 {

size_t RootLength(const CString& path) {
    size_t start = 0;
    bool unc = false;
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        start = 8;
        unc = true;
    } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
        start = 4;
    } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        start = 2;
        unc = true;
    }
    if (!unc) {
        const bool drive =
            path.size() >= start + 3 && path[start + 1] == L':' && IsSeparator(path[start + 2]);
        return drive ? start + 3 : 0;
    }
    // The server's and the share's names, each up to its separator.
    size_t end = start;
    for (int part = 0; part < 2; ++part) {
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (end == path.size()) return part == 1 ? end : 0;
        ++end;
    }
    return end;
}

CString FinalPath(HANDLE folder) {
    CString path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) break;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length, L'\0');
    }
    return CString();
}

CString FullPath(const CString& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return CString();
    CString full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return CString();
    full.resize(length);
    return full;
}

}  // namespace win32

namespace detail {

size_t NameStart(const CString& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == CString::npos ? 0 : separator + 1;
}

bool HoldFolder(const CString& path, FolderUse /*use*/, FolderRef& folder, const wchar_t*& name) {
    // Nothing is opened: every call here names its entry by the whole path again.
    folder = FolderRef{kNoFolder, &path, NameStart(path)};
    name = path.c_str() + folder.nameStart;
    return true;
}

bool OpenWriterFolder(const CString& /*path*/, intptr_t& handle) {
    handle = kNoFolder;
    return true;
}

void ReleaseFolder(intptr_t /*handle*/) {}

}  // namespace detail

void ForgetOpenFolders() {
    // Nothing to forget: this backend opens every path whole and keeps no folder open between
    // calls.
}

CString ContainingFolder(const CString& path) {
    const size_t end = path.find_last_not_of(L"\\/");
    if (end == CString::npos) return CString();
    const size_t separator = path.find_last_of(L"\\/", end);
    if (separator == CString::npos) return CString();
    const size_t folderEnd = path.find_last_not_of(L"\\/", separator);
    if (folderEnd == CString::npos) return CString(L"\\");
    CString folder = path.substr(0, folderEnd + 1);
    // "C:" alone names the drive's current folder, not its root.
    if (folder.back() == L':') folder += L'\\';
    return folder;
}

}  // namespace fsvc
