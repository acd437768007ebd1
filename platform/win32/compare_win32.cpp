// The calls under a comparison of two files: a file on a disk opened for sequential reads, and
// full reads of it.
#include <windows.h>

#include <utility>

#include "platform/win32/file_system_win32.h"

namespace fsvc::detail {

using win32::Failed;
using win32::FailedWith;

intptr_t OpenToCompare(const FolderRef& folder, const wchar_t* name, OpenedFile& facts) {
    // No backup semantics: a folder does not open this way.
    win32::Handle file(::CreateFileW(win32::PathIn(folder, name).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) return Failed(kNoFile);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return FailedWith(ERROR_INVALID_FUNCTION, kNoFile);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file.get(), &info)) return Failed(kNoFile);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FailedWith(ERROR_ACCESS_DENIED, kNoFile);
    }
    facts.id = FolderId{info.dwVolumeSerialNumber,
                        win32::Combine(info.nFileIndexHigh, info.nFileIndexLow)};
    facts.size = win32::Combine(info.nFileSizeHigh, info.nFileSizeLow);
    return reinterpret_cast<intptr_t>(file.Release());
}

void ReadSequentially(intptr_t /*file*/) {
    // Asked for at the open already (FILE_FLAG_SEQUENTIAL_SCAN).
}

bool ReadFull(intptr_t file, char* data, size_t size, size_t& done) {
    done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(file), data + done,
                        static_cast<DWORD>(size - done), &n, nullptr)) {
            return Failed(false);
        }
        if (n == 0) break;
        done += n;
    }
    return true;
}

}  // namespace fsvc::detail
