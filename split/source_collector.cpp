#include <algorithm>

#include "platform/file_system.h"
#include "split/split_job.h"
#include "split/target_sources.h"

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
// A regular file, or a link, that cannot be opened for reading is reported as skipped with its
// cause; devices, pipes and sockets are no files to copy and are left out without a word.
int ProbeEntry(CSplitRun& run, const CString& strPath, fsvc::EntryKind kind) {
    switch (kind) {
        case fsvc::EntryKind::kFolder:
            return PATH_DIR;
        case fsvc::EntryKind::kFile:
            if (fsvc::OpensForReading(strPath)) return PATH_FILE;
            ReportSkipped(run, strPath, fsvc::LastError());
            return PATH_NONE;
        case fsvc::EntryKind::kOther:
            return PATH_NONE;
        case fsvc::EntryKind::kUnknown:
            break;
    }
    if (fsvc::ProbeOpenForReading(strPath)) return PATH_FILE;
    const int error = fsvc::LastError();
    if (fsvc::IsDirectory(strPath)) return PATH_DIR;
    // Opened but not a regular file (a link to a device or pipe) leaves no cause.
    if (error != 0) ReportSkipped(run, strPath, error);
    return PATH_NONE;
}

// The path filter's say on an entry of `kind` at `strRelative`, counted when it leaves the entry
// out. A kind the listing did not tell (a link) is looked up: a link to a folder is a folder for
// the rules, anything else a file.
bool LeftOut(SplitCounters& counters, const CPathFilter& filter, const CString& strRelative,
             const CString& strPath, fsvc::EntryKind& kind) {
    if (kind == fsvc::EntryKind::kOther) return false;  // never collected anyway
    if (kind == fsvc::EntryKind::kUnknown && fsvc::IsDirectory(strPath)) {
        kind = fsvc::EntryKind::kFolder;
    }
    if (kind == fsvc::EntryKind::kFolder) {
        if (filter.IncludesFolder(strRelative)) return false;
        ++counters.nFoldersLeftOut;
        return true;
    }
    if (filter.IncludesFile(strRelative)) return false;
    ++counters.nFilesLeftOut;
    return true;
}

// Whether the entry `name` of the target, at strPath, is the run's own output, which the walk
// leaves out and counts as left out: a real folder of a batch folder's name, or file.txt.
bool IsRunOutput(SplitCounters& counters, const CString& name, const CString& strPath,
                 fsvc::EntryKind kind) {
    if (name == _T("file.txt")) {
        if (kind == fsvc::EntryKind::kFolder ||
            (kind == fsvc::EntryKind::kUnknown && fsvc::IsDirectory(strPath))) {
            return false;
        }
        ++counters.nFilesLeftOut;
        return true;
    }
    if (!IsBatchFolderName(name)) return false;
    // A link of a batch folder's name is never written through: what it leads to is the user's.
    if (kind != fsvc::EntryKind::kFolder &&
        !(kind == fsvc::EntryKind::kUnknown && fsvc::IsRealFolder(strPath))) {
        return false;
    }
    ++counters.nFoldersLeftOut;
    return true;
}

// Walks one folder depth first. `ancestors` holds the folder being walked and every real folder
// above it, up to the root, so a link that leads back to one of them is not entered (it would
// collect the same files over and over, or the whole machine). With a path filter, `strRelative`
// is the folder's path relative to the source, "/" between names (empty for the source itself),
// as the rules match it; the entries it leaves out are neither opened nor walked.
void CollectFolder(CSplitRun& run, const CString& strFolder, const fsvc::FolderId* folderId,
                   std::vector<fsvc::FolderId>& ancestors, const CPathFilter* filter,
                   const CString& strRelative) {
    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    if (!fsvc::ListFolder(strFolder, names, kinds)) {
        ReportSkipped(run, strFolder, fsvc::LastError());
        return;
    }
    // Files collected from the target's own folders are noted, so that no copy replaces them.
    const bool watched = folderId && run.targetSources.Watched(*folderId);
    // The target inside the source (or the source itself): its batch folders and file.txt are the
    // run's own output, which a re-run would otherwise copy again and again.
    const bool isTarget = folderId && run.targetSources.IsTarget(*folderId);
    for (size_t i = 0; i < names.size(); ++i) {
        if (run.stopFlag.IsRaised()) return;
        // The lock file of this run (or of a run into one of the target's batch folders) is the
        // program's, not the user's.
        if (watched && names[i] == fsvc::kLockFileName) continue;
        CString strFilePath = EntryPath(strFolder, names[i]);
        if (isTarget && IsRunOutput(run.counters, names[i], strFilePath, kinds[i])) continue;
        // A name the system would read as another ("trail." as "trail") is neither read nor
        // walked: it is skipped with its cause.
        if (!fsvc::NameReachesEntry(names[i])) {
            ReportSkipped(run, strFilePath, fsvc::LastError());
            continue;
        }
        fsvc::EntryKind kind = kinds[i];
        CString strEntryRelative;
        if (filter) {
            strEntryRelative = strRelative.empty() ? names[i] : strRelative + _T('/') + names[i];
            if (LeftOut(run.counters, *filter, strEntryRelative, strFilePath, kind)) continue;
        }
        switch (ProbeEntry(run, strFilePath, kind)) {
            case PATH_FILE:
                if (watched) run.targetSources.Add(*folderId, run.files.size());
                run.files.push_back(std::move(strFilePath));
                run.counters.nTotalFiles.store(run.files.size(), std::memory_order_relaxed);
                break;
            case PATH_DIR: {
                fsvc::FolderId id;
                const bool known = fsvc::GetFolderId(strFilePath, id);
                if (known && std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
                    break;
                }
                if (known && watched && run.settings.bKeepFolders) {
                    run.targetSources.WatchBelow(*folderId, id);
                }
                if (known) ancestors.push_back(id);
                CollectFolder(run, strFilePath, known ? &id : nullptr, ancestors, filter,
                              strEntryRelative);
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

void CollectFiles(CSplitRun& run) {
    run.targetSources.Watch(HoldSplitTarget(run));
    // Every real folder above the source counts as an ancestor: a link inside the source to "/"
    // or to "../.." is not followed up and around again.
    std::vector<fsvc::FolderId> ancestors;
    fsvc::GetAncestorIds(run.strSrcPath, ancestors);
    std::reverse(ancestors.begin(), ancestors.end());
    const fsvc::FolderId* root = ancestors.empty() ? nullptr : &ancestors.back();
    const fsvc::FolderId rootId = root ? *root : fsvc::FolderId{};
    const CPathFilter* filter =
        run.settings.pathFilter.Empty() ? nullptr : &run.settings.pathFilter;
    CollectFolder(run, run.strSrcPath, root ? &rootId : nullptr, ancestors, filter, CString());
    fsvc::ForgetOpenFolders();
}
