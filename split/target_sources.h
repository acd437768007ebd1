// The run's source files that lie in the target's own folders, for runs whose source and target
// overlap.
#pragma once

#include <map>
#include <vector>

#include "platform/file_system.h"

// Keeps, for the target folder and each data<N> folder found in it before the walk (and, where
// copies keep their folders, each folder below those), the source files collected from it, so that
// no copy replaces one of them and no clean-up removes one.
class CTargetSources {
  public:
    // Forgets everything; then notes the held target and the data<N> folders it holds now. A
    // source never lies in a batch folder that the run makes itself.
    void Watch(const fsvc::HeldFolder& target);
    void Clear();

    // True for the target folder itself, told by its identity, however the walk reached it.
    bool IsTarget(const fsvc::FolderId& folder) const {
        return m_bTargetKnown && folder == m_target;
    }

    // Where copies keep their folders, the folders below a batch folder can take copies too:
    // `child`, a folder in the watched folder `parent`, is watched as well when `parent` is not the
    // target itself.
    void WatchBelow(const fsvc::FolderId& parent, const fsvc::FolderId& child);
    // True for a folder the walk must note files of.
    bool Watched(const fsvc::FolderId& folder) const { return m_sources.count(folder) != 0; }
    // Notes that the run's files[index] was collected from the watched folder `folder`.
    void Add(const fsvc::FolderId& folder, size_t index);
    // The indices in the run's files of the files collected from `folder`; empty for any other.
    const std::vector<size_t>& In(const fsvc::FolderId& folder) const;

  private:
    struct Less {
        bool operator()(const fsvc::FolderId& a, const fsvc::FolderId& b) const {
            return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
        }
    };
    std::map<fsvc::FolderId, std::vector<size_t>, Less> m_sources;
    fsvc::FolderId m_target;
    bool m_bTargetKnown = false;
};
