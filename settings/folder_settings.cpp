#include "settings/folder_settings.h"

#include <array>

#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/window.h"

namespace {

const TCHAR kIniFileName[] = _T("Kestrova.ini");
const TCHAR kSection[] = _T("Kestrova");
const TCHAR kSrcKey[] = _T("srcDirPath");
const TCHAR kDesKey[] = _T("desDirPath");

// The dialog's read buffers held this many characters with the terminating NUL, characters being
// UTF-16 units on Windows: a folder comes back with at most one unit fewer.
constexpr DWORD kPathBufferSize = 260;
constexpr size_t kMaxFolderUnits = kPathBufferSize - 1;

// Native characters one UTF-16 unit can take: up to three bytes of UTF-8 where CString is UTF-8
// (the two units of a pair take four), one where CString is UTF-16.
constexpr DWORD kCharsPerUnit = sizeof(TCHAR) == 1 ? 3 : 1;

// Room for one unit more than is kept, so that the cut sees whether a character of two units would
// straddle it; the profile reader cuts only this much longer values, and never inside a character.
constexpr DWORD kReadBufferSize = (kMaxFolderUnits + 1) * kCharsPerUnit + 1;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `folder` cut to its first kMaxFolderUnits UTF-16 units, as Windows counts its characters; a
// character of two units that the cut would split is left out whole, so the text stays whole
// characters on both platforms.
CString CutFolder(const CString& folder) {
    const std::u16string units = ToUtf16(folder);
    if (units.size() <= kMaxFolderUnits) return folder;
    size_t cut = kMaxFolderUnits;
    if (IsHighSurrogate(units[cut - 1]) && IsLowSurrogate(units[cut])) --cut;
    return FromUtf16(units.substr(0, cut));
}

// One folder from the settings file, cut to what the dialog kept.
CString ReadFolder(const TCHAR* key, const CString& strIniPath) {
    std::array<TCHAR, kReadBufferSize> buffer{};
    fsvc::GetPrivateProfileString(kSection, key, _T(""), buffer.data(), kReadBufferSize,
                                  strIniPath);
    return CutFolder(buffer.data());
}

// Built afresh by each operation, so that a changed settings folder is always followed.
CString IniPath() { return fsvc::SettingsFolder() + kPathSeparator + kIniFileName; }

}  // namespace

FolderSettings LoadFolderSettings() {
    // The folder normally exists already; when it cannot be made, creating the file fails below
    // and reports it.
    fsvc::CreateSettingsFolder();
    const CString strIniPath = IniPath();

    // Only creates the file when it is missing; one left by an earlier run stays untouched.
    if (fsvc::CreateProfileFile(strIniPath) == fsvc::CreateNewResult::kFailed) {
        ErrorMessageBox(AfxGetMainWnd(), _T("配置文件加载失败"), _T("错误"));
    }

    return FolderSettings{ReadFolder(kSrcKey, strIniPath), ReadFolder(kDesKey, strIniPath)};
}

void SaveFolderSettings(const CString& strSrcPath, const CString& strDesPath) {
    const CString strIniPath = IniPath();
    // A failed write is not worth interrupting the start for.
    fsvc::WritePrivateProfileString(kSection, kSrcKey, strSrcPath, strIniPath);
    fsvc::WritePrivateProfileString(kSection, kDesKey, strDesPath, strIniPath);
}
