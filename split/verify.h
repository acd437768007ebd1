// Checking a finished split: its manifest against its batch folders and, given the source, every
// source file against its copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"

// One batch folder as the manifest lists it: its name and its entries, without line ends.
struct ManifestFolder {
    CString strName;
    std::vector<CString> vecEntries;
};

// What reading TARGET/file.txt found.
enum class ManifestRead {
    kRead,        // read whole
    kUnreadable,  // missing, or could not be opened or read (LastError() tells why)
    kTooLarge,    // larger than the check reads (kManifestMaxBytes)
    kNotUtf16,    // does not start with the UTF-16LE byte-order mark
    kCutShort,    // ends part-way through a character, a line or a batch folder's record
    kInvalid,     // not the manifest's layout (a record without a batch folder's name, or a
                  // broken surrogate pair)
};

// The largest file.txt the check reads.
constexpr uint64_t kManifestMaxBytes = uint64_t{1} << 30;

// Reads a manifest as WriteFileList writes it, never past its end.
ManifestRead ReadManifest(const CString& strPath, std::vector<ManifestFolder>& folders);

// ReadManifest on bytes already read (the whole file's content); never kUnreadable. `folders` holds
// every record after kRead and is empty after any other result.
ManifestRead ParseManifest(const std::string& bytes, std::vector<ManifestFolder>& folders);

// The manifest's text for a reading that failed, for example "file.txt is cut short".
CString ManifestReadText(ManifestRead result);

enum class ProblemKind {
    kMissing,      // listed in the manifest, or planned for a source file, and not in the target
    kExtra,        // in a batch folder, and no source file's planned copy (checked with a source)
    kDifferent,    // a source file's planned copy whose content differs from the source's
    kUnlisted,     // in the target (a batch folder, or an entry of one) and not in the manifest
    kListedTwice,  // a batch folder, or an entry of one, that the manifest lists more than once
};
constexpr int kProblemKinds = 5;

// The word a problem is printed with: "missing", "extra", "different", "unlisted",
// "listed twice".
CString ProblemKindName(ProblemKind kind);

// One thing that does not hold.
struct VerifyProblem {
    ProblemKind kind = ProblemKind::kMissing;
    CString strPath;    // the batch folder or entry in the target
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

enum class VerifyResult { kChecked, kBadManifest, kStopped };

// Checks the split in strDesPath: its file.txt against its batch folders (every listed folder and
// entry is there, every batch folder and entry there is listed). With a source (`strSrcPath` not
// empty) it also collects the source as a split does, plans it with g_folders' batch limit, and
// checks that every readable source file has its copy, byte for byte the same, in the batch folder
// and under the name the plan gives it, and that no other entry is in the batch folders. Progress
// goes to g_counters (files checked of nTotalFiles, bytes read in nBytesCopied); the stop flag ends
// it. kBadManifest leaves `manifest` telling why.
VerifyResult VerifySplit(const CString& strDesPath, const CString& strSrcPath,
                         CVerifyReceiver& receiver, VerifySummary& summary, ManifestRead& manifest);
