// Name order shared by both backends: the Windows build sorts too, because a folder's enumeration
// order under Wine (and on file systems other than NTFS) is the host's and not NTFS order.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/file_system.h"

namespace {

// Upper case of one UTF-16 unit for the scripts file names mostly use (Latin with pinyin and
// Vietnamese letters, Greek, Cyrillic, Armenian, full-width Latin), following the simple upper-case
// mapping that NTFS's table holds for them.
char16_t UpcaseUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    // Pairs whose capital comes first at an even code point.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
        (c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233) ||
        (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF) ||
        (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EF9)) {
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // Pairs whose capital comes first at an odd code point.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x1CD && c <= 0x1DC) ||
        (c >= 0x4C1 && c <= 0x4CE)) {
        return (c & 1) ? c : static_cast<char16_t>(c - 1);
    }
    if (c == 0x4CF) return 0x4C0;
    if (c >= 0x561 && c <= 0x586) return static_cast<char16_t>(c - 0x30);
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
    return c;
}

bool IsAscii(const CString& name) {
    for (const TCHAR c : name) {
        if (static_cast<std::make_unsigned_t<TCHAR>>(c) >= 0x80) return false;
    }
    return true;
}

TCHAR UpperAscii(TCHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<TCHAR>(c - 0x20) : c; }

// The order of two ASCII names without their UTF-16 keys: each character is one UTF-16 unit, so
// the keys compare as the upper-cased characters do; equal keys fall back to the exact names.
bool AsciiNameLess(const CString& a, const CString& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const TCHAR ua = UpperAscii(a[i]);
        const TCHAR ub = UpperAscii(b[i]);
        if (ua != ub) return ua < ub;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

namespace fsvc {

std::u16string NameSortKey(const CString& name) {
    std::u16string key = ToUtf16(name);
    for (char16_t& unit : key) unit = UpcaseUnit(unit);
    return key;
}

bool NameLess(const CString& a, const CString& b) {
    const std::u16string keyA = NameSortKey(a);
    const std::u16string keyB = NameSortKey(b);
    return keyA != keyB ? keyA < keyB : a < b;
}

void SortNames(std::vector<CString>::iterator first, std::vector<CString>::iterator last) {
    // Most folders hold ASCII names only: those sort in place with no key per name (a batch
    // folder can hold a million names, and keys would be a second copy of them all).
    if (std::all_of(first, last, IsAscii)) {
        std::sort(first, last, AsciiNameLess);
        return;
    }
    // Each name's key is made once, not once per comparison.
    std::vector<std::pair<std::u16string, CString>> keyed;
    keyed.reserve(static_cast<size_t>(last - first));
    for (auto it = first; it != last; ++it) keyed.emplace_back(NameSortKey(*it), std::move(*it));
    std::sort(keyed.begin(), keyed.end());
    for (auto& entry : keyed) *first++ = std::move(entry.second);
}

void SortListing(std::vector<CString>& names, std::vector<EntryKind>& kinds) {
    std::vector<uint32_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    if (std::all_of(names.begin(), names.end(), IsAscii)) {
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return AsciiNameLess(names[a], names[b]); });
    } else {
        std::vector<std::u16string> keys;
        keys.reserve(names.size());
        for (const CString& name : names) keys.push_back(NameSortKey(name));
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return keys[a] != keys[b] ? keys[a] < keys[b] : names[a] < names[b];
        });
    }
    std::vector<CString> sortedNames;
    std::vector<EntryKind> sortedKinds;
    sortedNames.reserve(names.size());
    sortedKinds.reserve(kinds.size());
    for (const uint32_t i : order) {
        sortedNames.push_back(std::move(names[i]));
        sortedKinds.push_back(kinds[i]);
    }
    names.swap(sortedNames);
    kinds.swap(sortedKinds);
}

}  // namespace fsvc
