// The names copies take in a batch folder: a source's bare name, made listable, and the clash
// rule's "stem (k).ext" for a second file of the same name.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/cstring.h"

// The part of `path` after its last separator: the name a copy starts from.
CString BareName(const CString& path);

// Whether `name` is the bare name of `path`, without making a string of it.
bool IsBareNameOf(const CString& path, const CString& name);

// The name a copy starts from in its batch folder: the bare name of `path`, or, where `keepFrom`
// is not 0 (BatchLimits::nKeepFrom), the part of `path` from that position on, which keeps the
// folders between the source folder and the file.
CString OwnName(const CString& path, size_t keepFrom);

// Whether `name` is OwnName(path, keepFrom), without making a string of it.
bool IsOwnNameOf(const CString& path, const CString& name, size_t keepFrom);

// A copy's name in its batch folder may hold no CR or LF: file.txt puts one name on each line,
// and such a name would read back as several. Each becomes "_".
CString ListableName(CString name);

// True when `name` holds a CR or LF, so that its copy takes the ListableName instead.
bool HasLineBreak(const CString& name);

// The names the run has given in one batch folder, so that a second source file with the same
// bare name gets a name of its own instead of replacing the first.
//
// A batch folder of tiny files can take a million names, so the names are not copied: a name that
// is its source's bare name is kept as the source's index in the file list, and only the names
// made up here ("stem (k).ext") are kept as text. The table is open addressing over 8-byte slots
// (part of the name's hash and the reference), at most half full.
class BatchNames {
  public:
    // `files` is the run's file list that Add()'s indices refer to; it must outlive the table.
    explicit BatchNames(const std::vector<CString>& files) : m_files(&files) {}

    // Empties the table for a folder whose file system compares names ignoring case or not.
    void Reset(bool ignoreCase);

    // The name to give `name`: itself when it is free in this folder, else the first free
    // "stem (k).ext" from k = 2 on, the stem (then the extension) cut short at a character
    // boundary where the whole would be longer than a name may be.
    CString FreeName(const CString& name);

    // Records `name` as taken; `source` is the index in the file list of the file it was given
    // to, or of the source file that has that name in this folder already.
    void Add(const CString& name, size_t source);

    // Whether `name` is taken, under the folder's case rule.
    bool Used(const CString& name) const;

  private:
    struct Slot {
        uint32_t hash;
        uint32_t ref;  // kEmpty, an index in the file list, or kMadeBit + an index in m_made
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;
    static constexpr uint32_t kMadeBit = 0x80000000;

    CString NameOf(uint32_t ref) const;
    void Insert(uint32_t hash, uint32_t ref);
    void Grow();

    const std::vector<CString>* m_files;
    std::vector<Slot> m_slots;
    std::vector<CString> m_made;
    std::unordered_map<CString, long long> m_nextNumber;
    size_t m_count = 0;
    bool m_ignoreCase = false;
};
