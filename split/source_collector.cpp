#include <algorithm>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// Walks one folder depth first. `ancestors` holds the folders on the current path, so a link that
// leads back to one of them is not entered again (it would collect the same files over and over).
void CollectFolder(const CString& strFolder, const CString& strDesPath,
                   std::vector<fsvc::FolderId>& ancestors) {
    std::vector<CString> names;
    if (!fsvc::ListFolder(strFolder, names)) return;
    for (const CString& strFile : names) {
        if (g_stopFlag.IsRaised()) return;
        CString strFilePath = strFolder + kPathSeparator + strFile;
        switch (ProbePath(strFilePath)) {
            case PATH_FILE:
                g_vecFiles.push_back(std::move(strFilePath));
                g_counters.nTotalFiles.store(g_vecFiles.size(), std::memory_order_relaxed);
                break;
            case PATH_DIR: {
                fsvc::FolderId id;
                const bool known = fsvc::GetFolderId(strFilePath, id);
                if (known && std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
                    break;
                }
                if (known) ancestors.push_back(id);
                CollectFolder(strFilePath, strDesPath, ancestors);
                if (known) ancestors.pop_back();
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

int ProbePath(CString strPath) {
    if (fsvc::ProbeOpenForReading(strPath)) return PATH_FILE;
    return fsvc::IsDirectory(strPath) ? PATH_DIR : PATH_NONE;
}

void CollectFiles(CString strSrcPath, CString strDesPath) {
    std::vector<fsvc::FolderId> ancestors;
    fsvc::FolderId root;
    if (fsvc::GetFolderId(strSrcPath, root)) ancestors.push_back(root);
    CollectFolder(strSrcPath, strDesPath, ancestors);
}
