// The batch plan: where a split puts each collected file, told before anything is copied.
#pragma once

#include <cstdint>

#include "platform/cstring.h"

// One file of the plan: the batch folder data<nBatch> it goes into and the name its copy gets
// there (its own bare name, or the clash rule's "stem (k).ext", with CR and LF made "_").
struct PlannedCopy {
    size_t nIndex = 0;  // in g_vecFiles
    int nBatch = 1;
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
};

// Plans the files collected in g_vecFiles into the batch folders of strDesPath, by the batch rule
// and the clash rule exactly as SplitFiles copies them when every copy succeeds, with the batch
// limit of g_folders. Writes nothing, neither folders nor files. Sets g_nBatch to the last batch
// folder's number; false when the stop flag ended it.
bool PlanFiles(const CString& strDesPath, CPlanReceiver& receiver);
