/*
 * Creates an empty folder and turns it into a mount point by writing a hand-built reparse buffer
 * to it. The order matters: the folder must exist before it can be opened, and the handle is
 * closed before the result is checked by attributes. An existing link path makes CreateDirectoryW
 * fail, so nothing already there is converted.
 */
#include "tests/support/junction.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace testing_support {

bool MakeJunction(const CString& target, const CString& link) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
    // Backup semantics are required to open a folder at all, and the reparse flag opens the folder
    // itself instead of following it.
    const HANDLE folder =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    // The mount point's data: its header, then the NT path it leads to and the path to show, each
    // ended by a null character.
    const CString substitute = L"\\??\\" + target;
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = target.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(8 + 8 + substituteBytes + printBytes + 2 * sizeof(wchar_t));
    auto put16 = [&](size_t at, size_t value) {
        const WORD word = static_cast<WORD>(value);
        std::memcpy(&buffer[at], &word, sizeof word);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, sizeof tag);
    // The length leaves out the 8 bytes of tag, length and reserved field. For target C:\a the
    // paths take 16 and 8 bytes, so the buffer has 44 bytes, this field holds 36 and the shown
    // path starts at offset 18 of the path area.
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + sizeof(wchar_t));
    put16(14, printBytes);
    std::memcpy(&buffer[16], substitute.data(), substituteBytes);
    std::memcpy(&buffer[16 + substituteBytes + sizeof(wchar_t)], target.data(), printBytes);
    DWORD returned = 0;
    const BOOL set =
        ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    ::CloseHandle(folder);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return set && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace testing_support
