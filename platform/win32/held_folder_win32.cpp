// Folders the run holds open: a handle without FILE_SHARE_DELETE keeps each from being renamed or
// removed while it is held, and a folder made or looked up in one is opened with its name not
// followed and told apart from a link by what its handle says. The system's copy and the calls
// that take a path reach a held folder by the path it was held under, which the handles keep
// naming it: an opened folder is held under where it really is, links in the path it was opened
// by resolved.
#include <windows.h>

#include <utility>
#include <vector>

#include "platform/win32/file_system_win32.h"

namespace fsvc {

using win32::Failed;
using win32::FailedWith;
using win32::Handle;
using win32::JoinPath;

namespace win32 {

HANDLE OpenToHold(const CString& path, DWORD flags) {
    // Listing and traversal are content rights: with one of them the open counts for sharing.
    // Others may read and write the folder (make and rename entries in it), but not delete it,
    // which is what a rename of the folder itself asks for.
    return ::CreateFileW(path.c_str(),
                         FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

namespace {

// Whether the reparse point open in `entry` leads to another place (a symbolic link, a junction,
// a mounted volume) rather than only keeping the folder's content in a special way (a cloud
// placeholder, a deduplicated folder), as IsRealFolder tells it by the path.
bool LeadsElsewhere(HANDLE entry) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    // When its kind cannot be read it is taken for a link: nothing is ever written through one.
    if (!::GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

bool IsRealFolderOpen(HANDLE entry) {
    FolderId ignored;
    DWORD attributes = 0;
    if (!ReadIdentity(entry, ignored, attributes)) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && LeadsElsewhere(entry)) {
        return FailedWith(kErrorReparsePointEncountered, false);
    }
    return true;
}

}  // namespace win32

namespace {

// Whether `name` names an entry of the folder itself when joined to its path: not empty, no "."
// or "..", no separator (which would reach into another folder), no stream (':'), and no dot or
// blank at its end, which the path rules cut off so that the path would name another entry.
// False with the system's invalid-name error recorded.
bool IsEntryName(const CString& name) {
    if (name.empty() || name == L"." || name == L".." ||
        name.find_first_of(L"\\/:") != CString::npos || name.back() == L'.' ||
        name.back() == L' ') {
        return FailedWith(ERROR_INVALID_NAME, false);
    }
    return true;
}

// Records why an invalid held folder cannot be used and gives `result`.
template <class T>
T Unheld(const HeldFolder& folder, T result) {
    detail::RecordError(folder.Error());
    return result;
}

// What stands at `path`, an entry of a held folder, its name not followed: kThere for a real
// folder, then held in `folder` where one is given; kAbsent where nothing is there; kUnusable for
// anything else. `folder`, where given and nothing is held, keeps the cause.
FolderFound FindFolderAt(const CString& path, HeldFolder* folder) {
    // Only a folder to be held is opened so that it counts for sharing; a look alone reads the
    // attributes and leaves others' opens as they are.
    Handle entry(folder ? win32::OpenToHold(path, FILE_FLAG_OPEN_REPARSE_POINT)
                        : ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    const bool opened = entry.Valid();
    const int error = opened ? 0 : static_cast<int>(::GetLastError());
    if (!opened) detail::RecordError(error);
    if (!opened || !win32::IsRealFolderOpen(entry.get())) {
        const int cause = opened ? LastError() : error;
        if (folder) HeldFolderAccess::Fail(*folder, path, cause);
        return !opened && IsNotFoundError(error) ? FolderFound::kAbsent : FolderFound::kUnusable;
    }
    if (folder) *folder = HeldFolderAccess::Make(reinterpret_cast<intptr_t>(entry.Release()), path);
    return FolderFound::kThere;
}

// Whether `plain`, a full path without the "\\?\" prefix, names what the prefixed form names:
// the path rules cut a dot or a blank off the end of each part, and this program (not long-path
// aware) reaches no path as long as MAX_PATH without the prefix.
bool PlainFormHolds(const CString& plain) {
    if (plain.size() >= MAX_PATH) return false;
    for (size_t i = win32::RootLength(plain); i < plain.size(); ++i) {
        const bool partEnds = i + 1 == plain.size() || plain[i + 1] == L'\\';
        if (partEnds && (plain[i] == L'.' || plain[i] == L' ')) return false;
    }
    return true;
}

// The path a folder opened by `typed` is held under: where the folder really is, as its handle
// knows it, links and junctions resolved. A link or junction above the folder in the typed path
// is not held and could be swapped; the resolved path runs only through real folders, and while
// the folder is held it cannot be renamed or removed, nor on NTFS can any folder above it, so
// every later call by the held folder's path reaches the folder that is held.
//
// The system gives "\\?\C:\..." or "\\?\UNC\server\share\..."; the path is held as "C:\..." or
// "\\server\share\..." like the paths the rest of the program builds and shows, unless only the
// prefixed form names the folder.
//
// Where GetFinalPathNameByHandleW fails (a volume without a drive letter, a file system that
// keeps no names) or gives another form, the typed path is kept: the folder stays at it while it
// is held, but a link above it in that path is still followed by each call.
CString HeldPath(HANDLE folder, const CString& typed) {
    const CString resolved = win32::FinalPath(folder);
    CString plain;
    if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        plain = L"\\\\" + resolved.substr(8);
        if (win32::RootLength(plain) == 0) return typed;
    } else if (resolved.compare(0, 4, L"\\\\?\\") == 0) {
        plain = resolved.substr(4);
        // A drive's path, "C:\" and what follows; anything else has no plain form to take.
        if (win32::RootLength(plain) != 3) return typed;
    } else {
        return typed;
    }
    return PlainFormHolds(plain) ? plain : resolved;
}

}  // namespace

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, kNone);
        m_error = std::exchange(other.m_error, 0);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

HeldFolder HeldFolder::Open(const CString& path) {
    HeldFolder folder;
    // Links followed: the folder the user named, wherever it really is.
    win32::Handle opened(win32::OpenToHold(path, 0));
    const int openError = opened.Valid() ? 0 : static_cast<int>(::GetLastError());
    FolderId ignored;
    DWORD attributes = 0;
    if (!opened.Valid()) {
        HeldFolderAccess::Fail(folder, path, openError);
    } else if (!win32::ReadIdentity(opened.get(), ignored, attributes)) {
        HeldFolderAccess::Fail(folder, path, LastError());
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        HeldFolderAccess::Fail(folder, path, ERROR_DIRECTORY);
    } else {
        const CString held = HeldPath(opened.get(), path);
        return HeldFolderAccess::Make(reinterpret_cast<intptr_t>(opened.Release()), held);
    }
    detail::RecordError(folder.Error());
    return folder;
}

HeldFolder HeldFolder::Duplicate() const {
    HeldFolder copy;
    if (!Valid()) {
        HeldFolderAccess::Fail(copy, m_path, m_error);
        return copy;
    }
    // A duplicate is another handle of the same open: the sharing it holds lasts while either
    // is open. It goes by the same path, which Open resolved already.
    HANDLE duplicate = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(m_handle), process, &duplicate, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
        const int error = static_cast<int>(::GetLastError());
        detail::RecordError(error);
        HeldFolderAccess::Fail(copy, m_path, error);
        return copy;
    }
    return HeldFolderAccess::Make(reinterpret_cast<intptr_t>(duplicate), m_path);
}

void HeldFolder::Close() {
    if (m_handle != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, kNone)));
}

bool HeldFolder::GetId(FolderId& id) const {
    if (!Valid()) return Unheld(*this, false);
    DWORD attributes = 0;
    return win32::ReadIdentity(reinterpret_cast<HANDLE>(m_handle), id, attributes);
}

FolderFound MakeFolderIn(const HeldFolder& parent, const CString& name, HeldFolder& folder) {
    const CString path = JoinPath(parent.Path(), name.c_str());
    if (!parent.Valid()) {
        HeldFolderAccess::Fail(folder, path, parent.Error());
        return Unheld(parent, FolderFound::kUnusable);
    }
    if (!IsEntryName(name)) {
        HeldFolderAccess::Fail(folder, path, LastError());
        return FolderFound::kUnusable;
    }
    bool made = true;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        detail::RecordError(static_cast<int>(error));
        if (error != ERROR_ALREADY_EXISTS) {
            HeldFolderAccess::Fail(folder, path, static_cast<int>(error));
            return FolderFound::kUnusable;
        }
        made = false;
    }
    // Whatever stands at the name now, the folder just made or one that was there, counts only as
    // a real folder; and once held it stays the one at the name.
    switch (FindFolderAt(path, &folder)) {
        case FolderFound::kThere:
            return made ? FolderFound::kMade : FolderFound::kThere;
        default:
            // No real folder there (a file, a link), or none any more: `folder` keeps the cause.
            return FolderFound::kUnusable;
    }
}

FolderFound LookFolderIn(const HeldFolder& parent, const CString& name, HeldFolder* folder) {
    const CString path = JoinPath(parent.Path(), name.c_str());
    if (!parent.Valid()) {
        if (folder) HeldFolderAccess::Fail(*folder, path, parent.Error());
        return Unheld(parent, FolderFound::kUnusable);
    }
    // A kept folder is looked at by its path below the batch folder: one folder at a time, each
    // held while the next is opened in it, and none of them followed, so that a link at any of
    // them is as unusable as one at the last.
    const HeldFolder* above = &parent;
    HeldFolder level;
    for (size_t start = 0;;) {
        const size_t end = name.find_first_of(L"\\/", start);
        const CString part = name.substr(start, end == CString::npos ? end : end - start);
        if (!IsEntryName(part)) {
            if (folder) HeldFolderAccess::Fail(*folder, path, LastError());
            return FolderFound::kUnusable;
        }
        const CString partPath = JoinPath(above->Path(), part.c_str());
        if (end == CString::npos) return FindFolderAt(partPath, folder);
        HeldFolder next;
        const FolderFound found = FindFolderAt(partPath, &next);
        if (found != FolderFound::kThere) {
            if (folder) HeldFolderAccess::Fail(*folder, path, next.Error());
            return found;
        }
        level = std::move(next);
        above = &level;
        start = end + 1;
    }
}

bool StillNamed(const HeldFolder& parent, const CString& name, const HeldFolder& folder) {
    if (!parent.Valid()) return Unheld(parent, false);
    if (!folder.Valid()) return Unheld(folder, false);
    if (!IsEntryName(name)) return false;
    FolderId held;
    if (!folder.GetId(held)) return false;
    // The name not followed, and others' opens left as they are.
    Handle entry(::CreateFileW(JoinPath(parent.Path(), name.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.Valid()) return Failed(false);
    FolderId there;
    DWORD attributes = 0;
    if (!win32::ReadIdentity(entry.get(), there, attributes)) return false;
    // A link in the folder's place is never the folder, even one that leads to it.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return FailedWith(win32::kErrorReparsePointEncountered, false);
    }
    // Another entry at the name: the held folder is no longer reached by it.
    if (!(there == held)) return FailedWith(ERROR_FILE_INVALID, false);
    return true;
}

bool ListFolder(const HeldFolder& folder, std::vector<CString>& names) {
    if (!folder.Valid()) return Unheld(folder, false);
    // By its path: the handle keeps the folder at it.
    return ListFolder(folder.Path(), names);
}

bool RemoveFileIn(const HeldFolder& folder, const CString& name) {
    if (!folder.Valid()) return Unheld(folder, false);
    if (!IsEntryName(name)) return false;
    if (!::DeleteFileW(JoinPath(folder.Path(), name.c_str()).c_str())) return Failed(false);
    return true;
}

namespace detail {

FolderRef RefIn(const HeldFolder& folder, const CString& name, CString& full,
                const wchar_t*& entry) {
    full = JoinPath(folder.Path(), name.c_str());
    const FolderRef ref{kNoFolder, &full, full.size() - name.size()};
    entry = full.c_str() + ref.nameStart;
    return ref;
}

bool DuplicateFolder(const HeldFolder& folder, intptr_t& handle) {
    // The atomic writer works by the folder's path here; the held folder keeps it there.
    handle = kNoFolder;
    if (!folder.Valid()) return Unheld(folder, false);
    return true;
}

}  // namespace detail

}  // namespace fsvc
