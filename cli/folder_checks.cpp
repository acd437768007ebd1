#include "cli/folder_checks.h"

#include <algorithm>
#include <vector>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// The refusal of a folder that fails its check, or empty when it passes: a run needs two folders
// that exist.
CString RefusalOfFolder(const CString& path, const TCHAR* missing, const TCHAR* notFolder) {
    const int kind = path.empty() ? PATH_NONE : ProbePath(path);
    if (kind == PATH_NONE) return missing + path;
    if (kind == PATH_FILE) return notFolder + path;
    return CString();
}

CString RefusalOfSource(const CString& source) {
    return RefusalOfFolder(source, _T("错误: 源文件路径不存在: "),
                           _T("错误: 源文件路径不是文件夹: "));
}

CString RefusalOfTarget(const CString& target) {
    return RefusalOfFolder(target, _T("错误: 目标文件路径不存在: "),
                           _T("错误: 目标文件路径不是文件夹: "));
}

// Whether one folder is the other or lies inside it, links followed.
bool FoldersOverlap(const CString& a, const CString& b) {
    std::vector<fsvc::FolderId> aboveA;
    std::vector<fsvc::FolderId> aboveB;
    if (!fsvc::GetAncestorIds(a, aboveA) || !fsvc::GetAncestorIds(b, aboveB)) return false;
    if (aboveA.empty() || aboveB.empty()) return false;
    return std::find(aboveA.begin(), aboveA.end(), aboveB.front()) != aboveA.end() ||
           std::find(aboveB.begin(), aboveB.end(), aboveA.front()) != aboveB.end();
}

}  // namespace

CString CheckSplitFolders(const CString& source, const CString& target) {
    CString refusal = RefusalOfSource(source);
    if (refusal.empty()) refusal = RefusalOfTarget(target);
    return refusal;
}

CString CheckVerifyFolders(const CString& target, const CString& source) {
    CString refusal = RefusalOfTarget(target);
    if (refusal.empty() && !source.empty()) refusal = RefusalOfSource(source);
    // Copies inside the source would be collected as source files, and sources inside the
    // target found as entries no plan names: such a check could only report what is not so.
    if (refusal.empty() && !source.empty() && FoldersOverlap(source, target)) {
        refusal = _T("错误: --verify needs a SOURCE and a TARGET that do not lie in each other");
    }
    // A split still writing would show as missing and extra entries that are no fault. Where no
    // lock can exist (a read-only disk) nothing writes, and the check runs.
    if (refusal.empty() && fsvc::TargetLock::HeldNow(target)) {
        refusal = _T("错误: 目标文件路径正被另一个拆分使用: ") + target;
    }
    return refusal;
}
