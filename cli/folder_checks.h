// The checks of SOURCE and TARGET before a run: a run refused here writes nothing.
#pragma once

#include "platform/cstring.h"

// The refusal of a split or a plan between `source` and `target`, or empty when both are folders
// that exist. The source is checked first: when both fail, only the source is reported.
CString CheckSplitFolders(const CString& source, const CString& target);

// The refusal of a check of `target` (against `source`, unless empty), or empty when it may run:
// folders that exist, that do not lie in each other, and a target that no split writes into now.
CString CheckVerifyFolders(const CString& target, const CString& source);
