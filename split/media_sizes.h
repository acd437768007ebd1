// Batch limits that fit one disc each: the discs' capacities and how a file counts on one.
#pragma once

#include <cstdint>

#include "platform/cstring.h"

// A disc's sector: files take whole sectors of it.
constexpr uint64_t kMediaSectorBytes = 2048;

// The room kept on every disc for the disc's own file system, besides each file's
// kMediaPerFileBytes. A disc written with ISO 9660 + Joliet + UDF (what burning programs make by
// default) spends, before any file:
//   - 16 sectors of system area, the ISO and Joliet volume descriptors and their terminator, and
//     the UDF volume recognition sequence (about 22 sectors),
//   - UDF's anchor at sector 256, which no file may take, and its main and reserve descriptor
//     sequences, the integrity sequence and the file set descriptor (about 40 sectors),
//   - the ISO and Joliet path tables, two of each, and the root's and the batch folder's
//     directory extents in all three trees (a few sectors; each folder below counts its own),
//   - the 150 sectors of padding that mkisofs-style writers add at the end, and UDF's closing
//     anchor.
// That is under 500 sectors; 512 sectors (1 MiB) keeps a little to spare.
constexpr uint64_t kMediaFixedBytes = 512 * kMediaSectorBytes;

// What each file adds to the file system's structures: UDF gives every file a file entry of one
// whole sector, and the file's records in the three directory trees (ISO 9660: 33 bytes + name,
// Joliet: 33 bytes + the name in UTF-16 of up to 64 characters, UDF: 38 bytes + the name in
// UTF-16 of up to 255) stay under one more sector together.
constexpr uint64_t kMediaPerFileBytes = 2 * kMediaSectorBytes;

// What each folder adds, a batch folder's own folders with --keep-folders: a folder takes four
// whole sectors (its directory extents under ISO 9660 and under Joliet, its UDF file entry and its
// UDF directory; genisoimage -J -udf measures 4.0 sectors a folder from 1 to 900 folders), and its
// records in its parent's three directories and its entries in the four path tables stay under
// one more sector together.
constexpr uint64_t kMediaPerFolderBytes = 5 * kMediaSectorBytes;

// The capacity in bytes of the disc named `name`: "cd" (80 minutes, 737,280,000), "dvd"
// (4,700,372,992), "dvd-dl" (8,543,666,176), "bd" (25,025,314,816) or "bd-dl" (50,050,629,632),
// in any case. False for any other name, `nBytes` untouched.
bool MediaCapacity(const CString& name, uint64_t& nBytes);

// The batch limit for the disc named `name`: its capacity less kMediaFixedBytes. Files counted
// by MediaCountedSize up to this limit fit on one disc. False for a name MediaCapacity does not
// know, `nLimit` untouched.
bool MediaBatchLimit(const CString& name, uint64_t& nLimit);

// The bytes a file of `nSize` takes on a disc: its size rounded up to whole sectors, plus
// kMediaPerFileBytes. Saturates at the largest uint64_t instead of wrapping.
uint64_t MediaCountedSize(uint64_t nSize);

// `nCounted` with `nFolders` folders' kMediaPerFolderBytes added. Saturates at the largest
// uint64_t instead of wrapping.
uint64_t MediaWithFolders(uint64_t nCounted, uint64_t nFolders);

// The names MediaCapacity knows, for a usage text or an error: "cd, dvd, dvd-dl, bd, bd-dl".
CString MediaNames();
