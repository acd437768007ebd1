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

// The read buffers hold this many characters with the terminating NUL, as the dialog's did.
constexpr DWORD kPathBufferSize = 260;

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

    std::array<TCHAR, kPathBufferSize> srcDirPath{};
    std::array<TCHAR, kPathBufferSize> desDirPath{};
    fsvc::GetPrivateProfileString(kSection, kSrcKey, _T(""), srcDirPath.data(), kPathBufferSize,
                                  strIniPath);
    fsvc::GetPrivateProfileString(kSection, kDesKey, _T(""), desDirPath.data(), kPathBufferSize,
                                  strIniPath);
    return FolderSettings{srcDirPath.data(), desDirPath.data()};
}

void SaveFolderSettings(const CString& strSrcPath, const CString& strDesPath) {
    const CString strIniPath = IniPath();
    // A failed write is not worth interrupting the start for.
    fsvc::WritePrivateProfileString(kSection, kSrcKey, strSrcPath, strIniPath);
    fsvc::WritePrivateProfileString(kSection, kDesKey, strDesPath, strIniPath);
}
