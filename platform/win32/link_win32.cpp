// The calls under a hard link made in a batch folder: CreateHardLinkW from the source's path, the
// look at whether a name there is that file already, and the removal of a link's temporary name.
#include <windows.h>

#include "platform/win32/file_system_win32.h"

namespace fsvc::detail {

NameOutcome LinkFileIn(intptr_t /*source*/, const CString& sourcePath, const FolderRef& folder,
                       const wchar_t* name) {
    if (::CreateHardLinkW(win32::PathIn(folder, name).c_str(), sourcePath.c_str(), nullptr)) {
        return NameOutcome::kDone;
    }
    const DWORD error = ::GetLastError();
    RecordError(static_cast<int>(error));
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NameOutcome::kNameTaken
                                                                       : NameOutcome::kFailed;
}

Sameness IsSourceAt(intptr_t /*source*/, const CString& sourcePath, const FolderRef& folder,
                    const wchar_t* name) {
    // A folder there is never the source; a name that cannot be looked at is left to the rename.
    const CString path = win32::PathIn(folder, name);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Sameness::kOther;
    }
    return win32::SameEntry(sourcePath, path) ? Sameness::kSame : Sameness::kOther;
}

void RemoveLinkName(const CString& sourcePath, const FolderRef& folder, const wchar_t* name) {
    // The names of a read-only file refuse to go: the attribute, which all names of the file
    // share, is cleared for the removal and put back through the source's name.
    const CString tempPath = win32::PathIn(folder, name);
    if (::DeleteFileW(tempPath.c_str()) || ::GetLastError() != ERROR_ACCESS_DENIED) return;
    const DWORD attributes = ::GetFileAttributesW(tempPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return;
    if (!::SetFileAttributesW(tempPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return;
    ::DeleteFileW(tempPath.c_str());
    ::SetFileAttributesW(sourcePath.c_str(), attributes);
}

}  // namespace fsvc::detail
