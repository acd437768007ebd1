// The batch plan: where a split puts each collected file, told before anything is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cstring.h"
#include "platform/stop_flag.h"
#include "split/batch_rule.h"
#include "split/target_sources.h"

// One file of the plan: the batch folder data<nBatch> it goes into and the name its copy gets
// there (its own bare name, or the clash rule's "stem (k).ext", with CR and LF made "_").
// The source is referred to, not copied: a plan of a million files keeps no second path of each.
struct PlannedCopy {
    const CString* pSource = nullptr;  // the collected file, in the list the plan was made of
    int nBatch = 1;
    bool bRenamed = false;  // strName is not the source's own bare name
    CString strName;
    uint64_t nSize = 0;  // the size the batch rule counted
};

// What PlanFiles tells as it plans, in list order.
class CPlanReceiver {
  public:
    virtual ~CPlanReceiver() = default;
    // The plan opens batch folder data<nBatch>. `bUsable` is false where a link or another entry
    // that is no real folder holds its name: the split writes nothing through it, and every copy
    // planned into it fails.
    virtual void OnBatch(int nBatch, bool bUsable) = 0;
    // The next file of the plan, in the batch folder last opened.
    virtual void OnFile(const PlannedCopy& copy) = 0;
    // `source`, of `nSize` bytes, goes into no batch folder: it alone is larger than the disc
    // whose limit the plan keeps. The split reports it as a failure. Receivers that only follow
    // the placed files leave it at that.
    virtual void OnTooLarge(const CString& source, uint64_t nSize) {
        (void)source;
        (void)nSize;
    }
    // The plan packs the files (BatchLimits::bPack) into `nFolders` batch folders, where list
    // order would take `nListOrderFolders` (ListOrderFolders over the same counted sizes, with the
    // last file's allowance only where the limit is no disc's). Told
    // once, after the too-large files and before the first folder.
    virtual void OnPacked(int nFolders, int nListOrderFolders) {
        (void)nFolders;
        (void)nListOrderFolders;
    }
};

// Plans the collected `files` into the batch folders data1, data2, ... of strDesPath, by the batch
// rule with the run's `limits` and the clash rule, exactly as SplitFiles copies them when
// every copy succeeds. `inTarget` tells which of the files lie in the target's own folders, as
// the collection found them. Writes nothing, neither folders nor files. Gives the last batch
// folder's number; none when the run's stop flag `stop` ended it. The PlannedCopy sources point
// into `files`.
std::optional<int> PlanFiles(const std::vector<CString>& files, const CTargetSources& inTarget,
                             const CString& strDesPath, const BatchLimits& limits,
                             CPlanReceiver& receiver, const CStopFlag& stop);

// PlanFiles with the byte limit `nLimit` alone.
std::optional<int> PlanFiles(const std::vector<CString>& files, const CTargetSources& inTarget,
                             const CString& strDesPath, uint64_t nLimit, CPlanReceiver& receiver,
                             const CStopFlag& stop);
