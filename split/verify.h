// Checking a finished split: its manifest against its batch folders and, given the source, every
// source file against its copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "split/manifest.h"

class CSplitRun;

enum class ProblemKind {
    kMissing,      // listed in the manifest, or planned for a source file, and not in the target
    kExtra,        // in a batch folder, and no source file's planned copy (checked with a source)
    kDifferent,    // a source file's planned copy whose content differs from the source's
    kUnlisted,     // in the target (a batch folder, or an entry of one) and not in the manifest
    kListedTwice,  // a batch folder, or an entry of one, that the manifest lists more than once
    kNotCopied,    // a source file the plan places nowhere, larger than the disc of a disc limit:
                   // no batch folder holds its copy (checked with a source)
};
constexpr int kProblemKinds = 6;

// The word a problem is printed with: "missing", "extra", "different", "unlisted",
// "listed twice", "not copied".
CString ProblemKindName(ProblemKind kind);

// One thing that does not hold.
struct VerifyProblem {
    ProblemKind kind = ProblemKind::kMissing;
    CString strPath;    // the batch folder or entry in the target; for kNotCopied the source file
    CString strSource;  // the source file, where one belongs to the problem
    CString strCause;   // the system's text, where reading failed
};

// What a check found, for the summary.
struct VerifySummary {
    uint64_t nFolders = 0;                   // batch folders the manifest lists
    uint64_t nEntries = 0;                   // entries the manifest lists
    uint64_t nSourceFiles = 0;               // readable source files checked against their copies
    uint64_t nProblems[kProblemKinds] = {};  // by ProblemKind
    uint64_t Problems() const {
        uint64_t total = 0;
        for (const uint64_t n : nProblems) total += n;
        return total;
    }
};

// What a check reports as it goes.
class CVerifyReceiver {
  public:
    virtual ~CVerifyReceiver() = default;
    virtual void OnProblem(const VerifyProblem& problem) = 0;
};

// The figures of a check under way, for a front end that shows its progress from another thread.
struct VerifyCounters {
    std::atomic<uint64_t> nFilesChecked{0};  // source files compared with their planned copies
    std::atomic<uint64_t> nBytesRead{0};     // bytes the comparisons read, source and copy alike
};

enum class VerifyResult { kChecked, kBadManifest, kStopped };

// Checks the split in the run's target: its file.txt against its batch folders (every listed
// folder and entry is there, every batch folder and entry there is listed). With a source (the
// run's source folder not empty) it also collects the source as a split does, plans it with the
// run's settings, and checks that every readable source file has its copy, byte for byte the same,
// in the batch folder and under the name the plan gives it, and that no other entry is in the
// batch folders. A source file larger than the disc of a disc limit has no copy anywhere, as the
// split left it out: it is a problem of its own (kNotCopied), never verified. Progress goes to
// `counters` (the collection counts the files to check in the run's nTotalFiles); the run's stop
// flag ends it. kBadManifest leaves `manifest` telling why.
VerifyResult VerifySplit(CSplitRun& run, CVerifyReceiver& receiver, VerifySummary& summary,
                         ManifestRead& manifest, VerifyCounters& counters);
