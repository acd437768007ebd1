#include <algorithm>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// The full path of an entry, with exactly the room it needs: the collected list keeps a million
// of them.
CString EntryPath(const CString& strFolder, const CString& strName) {
    CString strPath;
    strPath.reserve(strFolder.size() + 1 + strName.size());
    strPath.append(strFolder).append(1, kPathSeparator).append(strName);
    return strPath;
}

// ProbePath for an entry whose kind the enumeration told: a folder never opens for reading, so it
// needs no open; a regular file needs only the open. Links and untold kinds get the full probe.
int ProbeEntry(const CString& strPath, fsvc::EntryKind kind) {
    switch (kind) {
        case fsvc::EntryKind::kFolder:
            return PATH_DIR;
        case fsvc::EntryKind::kFile:
            return fsvc::OpensForReading(strPath) ? PATH_FILE : PATH_NONE;
        case fsvc::EntryKind::kOther:
            return PATH_NONE;
        case fsvc::EntryKind::kUnknown:
            break;
    }
    return ProbePath(strPath);
}

// Walks one folder depth first. `ancestors` holds the folders on the current path, so a link that
// leads back to one of them is not entered again (it would collect the same files over and over).
void CollectFolder(const CString& strFolder, const CString& strDesPath,
                   std::vector<fsvc::FolderId>& ancestors) {
    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    if (!fsvc::ListFolder(strFolder, names, kinds)) return;
    for (size_t i = 0; i < names.size(); ++i) {
        if (g_stopFlag.IsRaised()) return;
        CString strFilePath = EntryPath(strFolder, names[i]);
        switch (ProbeEntry(strFilePath, kinds[i])) {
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
    fsvc::ForgetOpenFolders();
}
