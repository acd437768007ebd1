// The manifest file.txt, both ways: the bytes a split writes from its batch folders' records, and
// the reading of those bytes back into records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/cstring.h"

// One batch folder's record as the listing makes it: its name and its entries, each ending in
// CR LF.
struct DirNotes {
    CString strDirName;
    std::vector<CString> vecNames;
};

// Takes the next piece of the manifest's bytes; false stops the writing.
using ManifestPieceFn = std::function<bool(const std::string& piece)>;

// Writes the manifest of `notes` as its bytes: the UTF-16LE byte-order mark, then per record its
// name, CR LF, its entries, and CR LF CR LF. The bytes go to `emit` in pieces of about 64 KiB, so a
// manifest of a million names is never held whole; false as soon as `emit` gives false.
bool ManifestBytes(const std::vector<DirNotes>& notes, const ManifestPieceFn& emit);

// The manifest's exact bytes for a list of records, whole.
std::string ManifestBytes(const std::vector<DirNotes>& notes);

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
