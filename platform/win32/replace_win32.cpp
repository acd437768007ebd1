// The calls under the temporary files that are renamed over a name once complete: a new file made
// beside the name, written, flushed and closed, the check that a name may be replaced, the rename
// and the removal.
#include <windows.h>

#include "platform/win32/file_system_win32.h"

namespace fsvc {
namespace win32 {

void RemoveTemporaryPath(const CString& path) {
    if (::DeleteFileW(path.c_str())) return;
    if (::GetLastError() == ERROR_ACCESS_DENIED &&
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
        ::DeleteFileW(path.c_str());
    }
}

}  // namespace win32

namespace detail {

using win32::Failed;
using win32::FailedWith;

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

void RecordNameTaken() { RecordError(ERROR_FILE_EXISTS); }

NameOutcome CreateFileIn(const FolderRef& folder, const wchar_t* name, uint32_t /*mode*/,
                         intptr_t& file) {
    // Shared with no one while it is incomplete.
    const HANDLE handle = ::CreateFileW(win32::PathIn(folder, name).c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    file = reinterpret_cast<intptr_t>(handle);
    if (handle != INVALID_HANDLE_VALUE) return NameOutcome::kDone;
    const DWORD error = ::GetLastError();
    RecordError(static_cast<int>(error));
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NameOutcome::kNameTaken
                                                                       : NameOutcome::kFailed;
}

bool WriteAll(intptr_t file, const char* data, size_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD done = 0;
        if (!::WriteFile(handle, data, chunk, &done, nullptr)) return Failed(false);
        // A write that takes nothing and reports no error would otherwise loop for ever.
        if (done == 0) return FailedWith(ERROR_WRITE_FAULT, false);
        data += done;
        size -= done;
    }
    return true;
}

bool FlushAndClose(intptr_t file) {
    win32::Handle handle(reinterpret_cast<HANDLE>(file));
    if (!::FlushFileBuffers(handle.get()) || !handle.Close()) return Failed(false);
    return true;
}

void CloseFile(intptr_t file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool TakeAccessOf(const FolderRef& /*folder*/, const wchar_t* /*name*/, intptr_t /*file*/) {
    // A new file's attributes whatever is replaced: the settings file, the one file that would
    // keep those of the file it replaces, is written by the system's profile calls here.
    return true;
}

bool MayReplace(const FolderRef& folder, const wchar_t* name) {
    // Windows refuses to replace a read-only file by a rename (ERROR_ACCESS_DENIED) while Wine
    // replaces it: the attribute is checked first, so that both keep such a file.
    const DWORD attributes = ::GetFileAttributesW(win32::PathIn(folder, name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return FailedWith(ERROR_ACCESS_DENIED, false);
    }
    return true;
}

bool RenameInFolder(const FolderRef& folder, const wchar_t* from, const wchar_t* to) {
    if (!::MoveFileExW(win32::PathIn(folder, from).c_str(), win32::PathIn(folder, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        return Failed(false);
    }
    return true;
}

void RemoveTemporary(const FolderRef& folder, const wchar_t* name) {
    win32::RemoveTemporaryPath(win32::PathIn(folder, name));
}

}  // namespace detail
}  // namespace fsvc
