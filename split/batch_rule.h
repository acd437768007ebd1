// How the split job fills its batch folders: the size rule and the folders' names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/cstring.h"

// The bytes a batch folder counts at most before a file that would take it past them goes into the
// next folder: 5 MiB. The rule below lets a folder count more only for a file it has to take.
constexpr uint64_t BATCH_LIMIT = 0x500000;

// What the batch rule makes of the next file: whether it opens a new batch folder, and the bytes
// counted into the folder it goes into, itself included.
struct BatchStep {
    bool bNewFolder;
    uint64_t nBatchBytes;
};

// The batch rule for the next file of `nSize` bytes, with `nBatchBytes` counted into the current
// folder so far. A file that keeps the count within the limit is added to it. A file that would
// take the count past it starts the count anew with its own size, and opens a new folder unless it
// is the last file or the current folder is still empty (usable, and no file of this run planned
// into it yet): an empty folder takes even a file larger than the limit.
// `nLimit` is the run's limit, BATCH_LIMIT unless the command line sets another.
constexpr BatchStep NextBatchStep(uint64_t nBatchBytes, uint64_t nSize, bool bLastFile,
                                  bool bFolderStillEmpty, uint64_t nLimit = BATCH_LIMIT) {
    if (nBatchBytes + nSize <= nLimit) return {false, nBatchBytes + nSize};
    return {!bLastFile && !bFolderStillEmpty, nSize};
}

// What closes a batch folder in a run: the byte limit, and what the command line adds to it. The
// window keeps the defaults.
struct BatchLimits {
    uint64_t nBytes = BATCH_LIMIT;  // the batch rule's limit
    // A folder also closes after this many files, the last file included: a cap on the count has
    // no exception. 0: no cap.
    uint64_t nMaxFiles = 0;
    // The limit is a disc's (MediaBatchLimit): each file counts as MediaCountedSize gives, no
    // file takes a folder past the limit, and a file that alone would is placed nowhere.
    bool bMedia = false;
    // The files go into as few folders as first-fit decreasing finds (PackFewestFolders) instead
    // of in list order: every size is read first, the folders are walked in number order and
    // each folder's files in list order. No folder holding more than one file exceeds the limit.
    bool bPack = false;
    // Copies keep their folders: a file's copy goes into its batch folder under its path relative
    // to the source folder, which starts at this position of each collected path (the source
    // folder's path and one separator). 0: each copy goes into the batch folder itself.
    size_t nKeepFrom = 0;
};

// "data<nBatch>": the name of a batch folder.
CString BatchFolderName(int nBatch);

// The path of the batch folder data<nBatch> under the target `strDesPath`.
CString BatchFolderPath(const CString& strDesPath, int nBatch);

// True for the names batch folders have: "data" followed by a decimal number.
bool IsBatchFolderName(const CString& name);

// The number of the batch folder named `name`: 7 for "data7" and for "data007". None for a name
// that is no batch folder's, and for a number too large for 64 bits, which no run makes.
std::optional<uint64_t> BatchFolderNumber(const CString& name);
