// Checking a finished split: its manifest against its batch folders and, given the source, every
// source file against its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    kUnreadable,  // missing, or could not be opened or read
    kTooLarge,    // holds a batch folder's record larger than the check holds at once
                  // (kManifestMaxRecordBytes)
    kNotUtf16,    // does not start with the UTF-16LE byte-order mark
    kCutShort,    // ends part-way through a character, a line or a batch folder's record
    kInvalid,     // not the manifest's layout (a record without a batch folder's name, or a
                  // broken surrogate pair)
};

// The bytes of file.txt the reader takes at once: the manifest is read as a stream, so that its
// size does not set what the check keeps.
constexpr size_t kManifestBufferBytes = size_t{1} << 20;

// The largest record (one batch folder's name and entries, in the manifest's bytes) the check
// holds at once. A record is held whole so that it can be matched against its folder, which is
// all the check keeps of the manifest; a file of any size whose records stay below this is read.
constexpr uint64_t kManifestMaxRecordBytes = uint64_t{1} << 30;

// Called with each record as soon as its last line is read; false ends the reading.
using ManifestRecordFn = std::function<bool(ManifestFolder& folder)>;

// How a reading ended: its result, and what it read.
struct ManifestScan {
    ManifestRead result = ManifestRead::kRead;
    bool bEnded = false;  // a ManifestRecordFn ended the reading before the file's end
    uint64_t nFolders = 0;
    uint64_t nEntries = 0;
};

// Reads a manifest as WriteFileList writes it, never past its end, `nBufferBytes` at a time, and
// hands each record to `onRecord` (which may be empty) as it ends. The result of a file that turns
// out not to be a manifest comes only at its end: records before the fault have been handed on.
ManifestScan ScanManifest(const CString& strPath, const ManifestRecordFn& onRecord,
                          size_t nBufferBytes = kManifestBufferBytes,
                          uint64_t nMaxRecordBytes = kManifestMaxRecordBytes);

// ScanManifest on bytes already read (the whole file's content), fed to the reader
// `nBufferBytes` at a time; never kUnreadable.
ManifestScan ScanManifestBytes(const std::string& bytes, const ManifestRecordFn& onRecord,
                               size_t nBufferBytes = kManifestBufferBytes,
                               uint64_t nMaxRecordBytes = kManifestMaxRecordBytes);

// ScanManifest keeping every record: `folders` holds them all after kRead and is empty after any
// other result.
ManifestRead ReadManifest(const CString& strPath, std::vector<ManifestFolder>& folders);

// ReadManifest on bytes already read; never kUnreadable.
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
