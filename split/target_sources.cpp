#include "split/target_sources.h"

#include "split/batch_rule.h"

CTargetSources g_targetSources;

void CTargetSources::Watch(const CString& strDesPath) {
    Clear();
    fsvc::FolderId id;
    m_bTargetKnown = fsvc::GetFolderId(strDesPath, id);
    if (m_bTargetKnown) {
        m_target = id;
        m_sources[id];
    }
    std::vector<CString> names;
    if (!fsvc::ListFolder(strDesPath, names)) return;
    for (const CString& name : names) {
        if (!IsBatchFolderName(name)) continue;
        const CString path = strDesPath + kPathSeparator + name;
        // A link named like a batch folder is never used as one, so nothing in it is at risk.
        if (fsvc::IsRealFolder(path) && fsvc::GetFolderId(path, id)) m_sources[id];
    }
}

void CTargetSources::Clear() {
    m_sources.clear();
    m_bTargetKnown = false;
}

void CTargetSources::WatchBelow(const fsvc::FolderId& parent, const fsvc::FolderId& child) {
    if (m_bTargetKnown && parent == m_target) return;
    if (Watched(parent)) m_sources[child];
}

void CTargetSources::Add(const fsvc::FolderId& folder, size_t index) {
    m_sources[folder].push_back(index);
}

const std::vector<size_t>& CTargetSources::In(const fsvc::FolderId& folder) const {
    static const std::vector<size_t> kNone;
    const auto found = m_sources.find(folder);
    return found == m_sources.end() ? kNone : found->second;
}
