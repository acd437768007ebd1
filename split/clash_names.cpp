#include "split/clash_names.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/file_system.h"

namespace {

uint32_t Hash(const CString& key) {
    const uint64_t h = std::hash<CString>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// stem + number + extension, with the stem (then, for a very long extension, the extension) cut
// between two characters so that the whole fits in a name.
CString Shortened(const CString& stem, const CString& number, const CString& extension) {
    if (stem.size() + number.size() + extension.size() <= fsvc::kMaxNameLength) {
        return stem + number + extension;
    }
    const size_t room = fsvc::kMaxNameLength - number.size();
    if (extension.size() < room) {
        return stem.substr(0, CharBoundaryAtOrBefore(stem, room - extension.size())) + number +
               extension;
    }
    const CString whole = stem + extension;
    return whole.substr(0, CharBoundaryAtOrBefore(whole, room)) + number;
}

}  // namespace

CString BareName(const CString& path) {
    const size_t separator = path.rfind(kPathSeparator);
    return separator == CString::npos ? path : path.substr(separator + 1);
}

bool IsBareNameOf(const CString& path, const CString& name) {
    const size_t separator = path.rfind(kPathSeparator);
    const size_t start = separator == CString::npos ? 0 : separator + 1;
    return path.size() - start == name.size() && path.compare(start, name.size(), name) == 0;
}

CString OwnName(const CString& path, size_t keepFrom) {
    return keepFrom == 0 ? BareName(path) : path.substr(keepFrom);
}

bool IsOwnNameOf(const CString& path, const CString& name, size_t keepFrom) {
    if (keepFrom == 0) return IsBareNameOf(path, name);
    return path.size() >= keepFrom && path.compare(keepFrom, CString::npos, name) == 0;
}

CString ListableName(CString name) {
    for (TCHAR& c : name) {
        if (c == _T('\r') || c == _T('\n')) c = _T('_');
    }
    return name;
}

bool HasLineBreak(const CString& name) { return name.find_first_of(_T("\r\n")) != CString::npos; }

void BatchNames::Reset(bool ignoreCase) {
    std::vector<Slot>().swap(m_slots);  // the memory goes too, not only the names
    std::vector<CString>().swap(m_made);
    std::unordered_map<CString, long long>().swap(m_nextNumber);
    m_count = 0;
    m_ignoreCase = ignoreCase;
}

CString BatchNames::FreeName(const CString& name) {
    // A source named as the program's own files are named takes a clash name: a copy under a
    // temporary name would be taken for a leftover, and one under the lock's name for the lock.
    if (!Used(name) && !fsvc::IsReservedName(name)) return name;
    size_t dot = name.rfind(_T('.'));
    if (dot == 0 || dot == CString::npos) dot = name.size();
    const CString stem = name.substr(0, dot);
    const CString extension = name.substr(dot);
    // Every number below the one noted for this name is taken already (names are never given
    // back within a folder), so many files of one name do not try 2, 3, ... each time.
    long long& next = m_nextNumber[fsvc::NameKey(name, m_ignoreCase)];
    for (long long k = std::max(next, 2LL);; ++k) {
        const CString number = _T(" (") + ToDecimal(k) + _T(")");
        CString candidate = Shortened(stem, number, extension);
        if (!Used(candidate)) {
            next = k;
            return candidate;
        }
    }
}

void BatchNames::Add(const CString& name, size_t source) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    uint32_t ref;
    if (IsBareNameOf((*m_files)[source], name)) {
        ref = static_cast<uint32_t>(source);
    } else {
        ref = kMadeBit | static_cast<uint32_t>(m_made.size());
        m_made.push_back(name);
    }
    Insert(Hash(fsvc::NameKey(name, m_ignoreCase)), ref);
    ++m_count;
}

CString BatchNames::NameOf(uint32_t ref) const {
    return (ref & kMadeBit) ? m_made[ref & ~kMadeBit] : BareName((*m_files)[ref]);
}

bool BatchNames::Used(const CString& name) const {
    if (m_slots.empty()) return false;
    const CString key = fsvc::NameKey(name, m_ignoreCase);
    const uint32_t hash = Hash(key);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.ref == kEmpty) return false;
        if (slot.hash == hash && fsvc::NameKey(NameOf(slot.ref), m_ignoreCase) == key) {
            return true;
        }
    }
}

void BatchNames::Insert(uint32_t hash, uint32_t ref) {
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].ref != kEmpty) i = (i + 1) & mask;
    m_slots[i] = Slot{hash, ref};
}

void BatchNames::Grow() {
    const std::vector<Slot> old = std::exchange(
        m_slots, std::vector<Slot>(m_slots.empty() ? 16 : m_slots.size() * 2, Slot{0, kEmpty}));
    for (const Slot& slot : old) {
        if (slot.ref != kEmpty) Insert(slot.hash, slot.ref);
    }
}
