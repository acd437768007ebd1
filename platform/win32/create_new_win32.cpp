// Creates a file only where its name is free (the CREATE_NEW disposition), for the settings file
// and CreateNewFile alike.
#include <windows.h>

#include "platform/win32/file_system_win32.h"

namespace fsvc {

namespace win32 {

HANDLE CreateNew(const CString& path, CreateNewResult& result) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        result = CreateNewResult::kCreated;
        return file;
    }
    const DWORD error = ::GetLastError();
    result = CreateNewResult::kExists;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return FailedWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    }
    // A folder of that name refuses the open with a denial rather than "exists": the name is
    // taken all the same.
    if (error == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return FailedWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    }
    result = CreateNewResult::kFailed;
    return FailedWith(error, INVALID_HANDLE_VALUE);
}

}  // namespace win32

CreateNewResult CreateNewFile(const CString& path) {
    CreateNewResult result;
    win32::Handle file(win32::CreateNew(path, result));
    return result;
}

}  // namespace fsvc
