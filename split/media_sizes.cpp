/*
 * Turns a disc's name into a byte limit for a batch and turns files and folders into the bytes
 * they count against it. One table of names and capacities serves the lookup, the limit and the
 * list of names, so a new row reaches all three. Both counting functions saturate, so a huge input
 * counts as too large instead of wrapping to a small number.
 */
#include "split/media_sizes.h"

#include <limits>

namespace {

struct Medium {
    const TCHAR* name;
    uint64_t nBytes;
};

// Recordable discs at their nominal capacities: 360,000 sectors for an 80-minute CD, the
// single- and dual-layer DVD±R, and the 25 and 50 GB BD-R.
const Medium kMedia[] = {
    {_T("cd"), 737280000ULL},   {_T("dvd"), 4700372992ULL},    {_T("dvd-dl"), 8543666176ULL},
    {_T("bd"), 25025314816ULL}, {_T("bd-dl"), 50050629632ULL},
};

// Only `a` is folded, so the names in the table must be lower case.
bool SameNameIgnoringAsciiCase(const CString& a, const TCHAR* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        TCHAR c = a[i];
        if (c >= _T('A') && c <= _T('Z')) c = static_cast<TCHAR>(c - _T('A') + _T('a'));
        if (c != b[i]) return false;
    }
    // Both must have ended: "dvd" against "dvd-dl" stops at the "-" and fails.
    return i == a.size() && b[i] == 0;
}

}  // namespace

bool MediaCapacity(const CString& name, uint64_t& nBytes) {
    for (const Medium& medium : kMedia) {
        if (SameNameIgnoringAsciiCase(name, medium.name)) {
            nBytes = medium.nBytes;
            return true;
        }
    }
    return false;
}

bool MediaBatchLimit(const CString& name, uint64_t& nLimit) {
    uint64_t nBytes = 0;
    if (!MediaCapacity(name, nBytes)) return false;
    nLimit = nBytes - kMediaFixedBytes;
    return true;
}

uint64_t MediaCountedSize(uint64_t nSize) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    // Adding 2047 before dividing could wrap for a huge size. 2049 bytes make 2 sectors, counted
    // as 4096 + 4096 = 8192.
    const uint64_t nSectors = nSize / kMediaSectorBytes + (nSize % kMediaSectorBytes != 0 ? 1 : 0);
    if (nSectors > (kMost - kMediaPerFileBytes) / kMediaSectorBytes) return kMost;
    return nSectors * kMediaSectorBytes + kMediaPerFileBytes;
}

uint64_t MediaWithFolders(uint64_t nCounted, uint64_t nFolders) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    if (nFolders > (kMost - nCounted) / kMediaPerFolderBytes) return kMost;
    return nCounted + nFolders * kMediaPerFolderBytes;
}

CString MediaNames() {
    CString names;
    for (const Medium& medium : kMedia) {
        if (!names.empty()) names += _T(", ");
        names += medium.name;
    }
    return names;
}
