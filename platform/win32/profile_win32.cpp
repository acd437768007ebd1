// Profile strings on Windows: the system's own profile-string calls, and the settings folder
// "C:\ProgramData".
#include <windows.h>

#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/win32/file_system_win32.h"

namespace fsvc {

DWORD GetPrivateProfileString(const CString& section, const CString& key,
                              const CString& defaultValue, TCHAR* buffer, DWORD size,
                              const CString& file) {
    return ::GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
                                      size, file.c_str());
}

BOOL WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& file) {
    // A file the write would create starts with the byte-order mark as well, so that no profile
    // file of ours is ever kept in the ANSI code page.
    const bool created = ::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
                         ::GetLastError() == ERROR_FILE_NOT_FOUND &&
                         CreateProfileFile(file) == CreateNewResult::kCreated;
    const BOOL written =
        ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str());
    // Nothing stored: a file made only for this write goes again.
    if (!written && created) ::DeleteFileW(file.c_str());
    return written;
}

CString SettingsFolder() { return L"C:\\ProgramData"; }

bool CreateSettingsFolder() {
    const CString folder = SettingsFolder();
    // Normally there already; only whether it exists afterwards matters.
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return IsDirectory(folder);
}

CreateNewResult CreateProfileFile(const CString& path) {
    // Created as CreateNewFile creates a file, and written to before it is closed.
    CreateNewResult result;
    win32::Handle file(win32::CreateNew(path, result));
    if (result != CreateNewResult::kCreated) return result;
    // The UTF-16LE byte-order mark makes the profile-string calls keep the file in UTF-16, so a
    // folder name outside the ANSI code page is stored and read back unchanged. A file without
    // the mark would be kept in the ANSI code page.
    static const BYTE kMark[] = {0xFF, 0xFE};
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file.get(), kMark, sizeof kMark, &written, nullptr) && written == sizeof kMark;
    if (file.Close() && ok) return CreateNewResult::kCreated;
    // A file without its mark would be read as ANSI text: better none at all, so the next start
    // tries again.
    ::DeleteFileW(path.c_str());
    return CreateNewResult::kFailed;
}

}  // namespace fsvc
