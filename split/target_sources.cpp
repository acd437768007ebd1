/*
 * Maps folder identities to file indices, where a key's mere presence marks the folder as watched.
 * Watch() seeds the keys, so it comes before WatchBelow() and Add(); In() reads the lists.
 */
#include "split/target_sources.h"

#include "split/batch_rule.h"

void CTargetSources::Watch(const fsvc::HeldFolder& target) {
    Clear();
    fsvc::FolderId id;
    m_bTargetKnown = target.GetId(id);
    if (m_bTargetKnown) {
        m_target = id;
        m_sources[id];
    }
    std::vector<CString> names;
    if (!fsvc::ListFolder(target, names)) return;
    for (const CString& name : names) {
        if (!IsBatchFolderName(name)) continue;
        // A link named like a batch folder is never used as one, so nothing in it is at risk.
        fsvc::HeldFolder folder;
        if (fsvc::LookFolderIn(target, name, &folder) == fsvc::FolderFound::kThere &&
            folder.GetId(id)) {
            m_sources[id];
        }
    }
}

void CTargetSources::Clear() {
    m_sources.clear();
    // m_target keeps its old value; this flag makes the lookups ignore it.
    m_bTargetKnown = false;
}

void CTargetSources::WatchBelow(const fsvc::FolderId& parent, const fsvc::FolderId& child) {
    // The target is a key too, so Watched() alone would let in its ordinary subfolders.
    if (m_bTargetKnown && parent == m_target) return;
    if (Watched(parent)) m_sources[child];
}

void CTargetSources::Add(const fsvc::FolderId& folder, size_t index) {
    // Indexing inserts a missing key, which would make an unwatched folder watched.
    m_sources[folder].push_back(index);
}

const std::vector<size_t>& CTargetSources::In(const fsvc::FolderId& folder) const {
    // Static, so the returned reference outlives the call.
    static const std::vector<size_t> kNone;
    const auto found = m_sources.find(folder);
    return found == m_sources.end() ? kNone : found->second;
}
