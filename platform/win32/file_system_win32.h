// What the Windows file services' files share: failure recording, the handle holder, paths built
// from a held folder and a name, identities, and the walk through a folder's entries. Only the
// Windows backend includes this.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc::win32 {

// Records the system's last error as the cause of a failure and gives `result`. Called before any
// clean-up (closing a handle, removing a temporary file), whose own calls change the last error.
template <class T>
T Failed(T result) {
    detail::RecordError(static_cast<int>(::GetLastError()));
    return result;
}

// Records `error` as the cause of a failure that the system did not report itself.
template <class T>
T FailedWith(DWORD error, T result) {
    detail::RecordError(static_cast<int>(error));
    return result;
}

inline bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder, a backslash and the name, without doubling the separator that a drive root such as
// "C:\" ends with already.
inline CString JoinPath(const CString& folder, const wchar_t* name) {
    if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
    return folder + L'\\' + name;
}

// The path of the entry `name` in a held folder: this backend reaches a folder by its path, the
// one a held folder goes by (HeldFolder::Open resolves it to where the folder really is, with the
// "\\?\" prefix only where the plain form would not reach it) or one a caller gave, as given.
inline CString PathIn(const detail::FolderRef& folder, const wchar_t* name) {
    return folder.path->substr(0, folder.nameStart) + name;
}

// Closes a file handle when it goes out of scope.
class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Closes now and gives whether the close succeeded.
    bool Close() {
        const HANDLE handle = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle);
    }
    // Hands the handle on, to be closed by its new holder.
    HANDLE Release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    // Closes the handle held and takes `handle` instead.
    void Reset(HANDLE handle) {
        Close();
        m_handle = handle;
    }

  private:
    HANDLE m_handle;
};

inline uint64_t Combine(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// A FILETIME's count of 100 ns steps since 1601 as seconds and nanoseconds.
inline void SplitFileTime(const FILETIME& time, int64_t& seconds, int64_t& nanoseconds) {
    const uint64_t ticks = Combine(time.dwHighDateTime, time.dwLowDateTime);
    seconds = static_cast<int64_t>(ticks / 10000000);
    nanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
}

// Windows' code for a reparse point met where none may be (ERROR_REPARSE_POINT_ENCOUNTERED), which
// older headers lack.
constexpr DWORD kErrorReparsePointEncountered = 4395;

// The open that the probe makes: read access, others allowed to read and write, an existing path.
// A folder does not open this way (no backup semantics are asked for).
bool OpensAsFile(const CString& path);

// Opens a file or folder, links followed, only to read what it is: backup semantics are what let
// a folder open at all, and no access is asked for.
HANDLE OpenForIdentity(const CString& path);

// The identity and attributes of what `handle` has open; false with the cause recorded.
bool ReadIdentity(HANDLE handle, FolderId& id, DWORD& attributes);

// Opens the folder at `path` into `folder`, links followed, and reads its identity; false with
// the cause recorded when it does not open or is no folder.
bool OpenFolderIdentity(const CString& path, Handle& folder, FolderId& id);

// Opens the entry at `path` to hold it as a folder: a right to its content is asked for, so that
// the share mode, which leaves out FILE_SHARE_DELETE, keeps it from being renamed or removed while
// the handle is open (an open for its attributes alone is not checked against others' sharing).
// `flags` adds to FILE_FLAG_BACKUP_SEMANTICS, without which no folder opens.
HANDLE OpenToHold(const CString& path, DWORD flags);

// Whether the entry open in `entry`, its name not followed, is a real folder: a folder, and no
// link, junction or other reparse point that leads elsewhere, read from the handle. False with the
// cause IsRealFolder gives: ERROR_DIRECTORY for anything but a folder, the reparse point error for
// one that leads elsewhere.
bool IsRealFolderOpen(HANDLE entry);

// Whether `a` and `b` name one file (hard links of it, or the same name), links at either name
// not followed. False when either cannot be opened.
bool SameEntry(const CString& a, const CString& b);

// Removes a temporary file, also one that the copy made read-only by taking over the source's
// attributes.
void RemoveTemporaryPath(const CString& path);

// The length of the root at the start of a full path: "C:\", "\\server\share\", each also behind
// "\\?\" (as "\\?\C:\" and "\\?\UNC\server\share\"); 0 when there is none.
size_t RootLength(const CString& path);

// Where the open folder really is, links resolved, as a full path; empty when the system cannot
// say (a volume without a drive letter).
CString FinalPath(HANDLE folder);

// The path made full by the system's rules (current folder and drive, "." and ".." by the text).
CString FullPath(const CString& path);

// Creates `path` as a new file open for writing only when nothing is there yet (CREATE_NEW), with
// others allowed to read it: INVALID_HANDLE_VALUE unless `result` is kCreated. A folder there
// counts as the name taken. The cause of kExists and kFailed is recorded.
HANDLE CreateNew(const CString& path, CreateNewResult& result);

inline bool IsDotName(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Goes through a folder's entries but "." and "..", in the order the enumeration gives them,
// until `visit` gives false. False, with the cause recorded, when the folder cannot be listed; a
// failure part-way ends the walk with what was read.
template <class Visit>
bool ForEachEntry(const CString& folder, Visit visit) {
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(JoinPath(folder, L"*.*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // Only a drive root lacks "." and "..": when it is empty, nothing matches at all.
            if (error == ERROR_FILE_NOT_FOUND && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return true;
            }
            // A file where a folder is expected: Windows says so (ERROR_DIRECTORY) where Wine
            // calls the name invalid, and the listing gives the same cause on both.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return FailedWith(ERROR_DIRECTORY, false);
            }
        }
        return FailedWith(error, false);
    }
    do {
        if (!IsDotName(data.cFileName) && !visit(data)) break;
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
    return true;
}

}  // namespace fsvc::win32
