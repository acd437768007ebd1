// Whether a folder's file system ignores the case of names: by a temporary file's two spellings,
// or, writing nothing, by an entry looked up under its name with the case changed; and the key
// under which names are the same.
#include <windows.h>

#include "platform/win32/file_system_win32.h"

namespace fsvc {

using win32::ForEachEntry;
using win32::FullPath;
using win32::Handle;
using win32::IsSeparator;
using win32::JoinPath;
using win32::RootLength;
using win32::SameEntry;

namespace detail {

CString UpperCaseName(const CString& name) {
    // The invariant upper case does not depend on the user's language (no Turkish dotless i).
    CString key(name.size(), L'\0');
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                                       static_cast<int>(name.size()), key.data(),
                                       static_cast<int>(key.size()), nullptr, nullptr, 0);
    if (length <= 0) return name;
    key.resize(static_cast<size_t>(length));
    return key;
}

}  // namespace detail

namespace {

// `name` with the case of its letters changed: ASCII letters swapped, or, for a name without
// them, upper-cased (lower-cased where that changes nothing) by the invariant rules. Equal to
// `name` when it has no letter that changes.
CString CaseVariant(const CString& name) {
    CString variant = name;
    bool changed = false;
    for (wchar_t& c : variant) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - (L'a' - L'A'));
            changed = true;
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c + (L'a' - L'A'));
            changed = true;
        }
    }
    if (changed || name.empty()) return variant;
    for (const DWORD mapping : {DWORD{LCMAP_UPPERCASE}, DWORD{LCMAP_LOWERCASE}}) {
        const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, mapping, name.data(),
                                           static_cast<int>(name.size()), variant.data(),
                                           static_cast<int>(variant.size()), nullptr, nullptr, 0);
        if (length == static_cast<int>(name.size()) && variant != name) return variant;
    }
    return name;
}

// Whether the folder lists an entry named exactly `name`.
bool Lists(const CString& folder, const CString& name) {
    bool found = false;
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        found = name == data.cFileName;
        return !found;
    });
    return found;
}

// What looking up the entry `name` of `folder` under `variant`, its name with the case of its
// letters changed, tells: 1 when the variant names the same entry (the folder ignores case), 0
// when it names nothing or an entry of its own (it does not), -1 when the look-ups fail.
int VariantAnswer(const CString& folder, const CString& name, const CString& variant) {
    const CString variantPath = JoinPath(folder, variant.c_str());
    if (::GetFileAttributesW(variantPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    if (SameEntry(JoinPath(folder, name.c_str()), variantPath)) return 1;
    // A file system without identities answers through the listing: the variant is the same entry
    // when no entry has the variant's exact name.
    return Lists(folder, variant) ? 0 : 1;
}

// The platform's usual answer where no name tells: Windows volumes ignore case.
constexpr bool kUsuallyIgnoresCase = true;

}  // namespace

bool FolderIgnoresCaseReadOnly(const CString& folder) {
    CString name;
    CString variant;
    const bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        name = data.cFileName;
        variant = CaseVariant(name);
        return variant == name;
    });
    if (!listed) return kUsuallyIgnoresCase;
    if (variant != name) {
        const int answer = VariantAnswer(folder, name, variant);
        if (answer >= 0) return answer == 1;
    }
    // An empty folder, or one whose names have no letters: its own name in the folder above it
    // tells. A volume's root has none.
    CString full = FullPath(folder);
    while (full.size() > RootLength(full) && IsSeparator(full.back())) full.pop_back();
    if (full.size() <= RootLength(full)) return kUsuallyIgnoresCase;
    const CString parent = ContainingFolder(full);
    const CString own = full.substr(full.find_last_of(L"\\/") + 1);
    const CString ownVariant = CaseVariant(own);
    if (parent.empty() || ownVariant == own) return kUsuallyIgnoresCase;
    const int answer = VariantAnswer(parent, own, ownVariant);
    return answer >= 0 ? answer == 1 : kUsuallyIgnoresCase;
}

bool FolderIgnoresCase(const CString& folder) {
    // A temporary file beside a name in the folder: its path is the folder's joined with a name.
    const CString beside = win32::JoinPath(folder, L"probe");
    const detail::FolderRef held{detail::kNoFolder, &beside, detail::NameStart(beside)};
    CString lower;
    Handle probe(reinterpret_cast<HANDLE>(detail::CreateTemporaryFile(held, 0, lower)));
    // Windows volumes ignore case unless a folder is marked otherwise.
    if (!probe.Valid()) return true;
    probe.Close();
    // The temporary name is lower case but for its digits; its upper-case form names the same
    // file only where case is ignored.
    CString upper = lower;
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    }
    const bool same =
        ::GetFileAttributesW(win32::PathIn(held, upper.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
    detail::RemoveTemporary(held, lower.c_str());
    return same;
}

bool FolderIgnoresCase(const HeldFolder& folder) {
    // The held folder stays at its path; one not held gives the usual answer, as a folder whose
    // probe cannot be made does.
    if (!folder.Valid()) return kUsuallyIgnoresCase;
    return FolderIgnoresCase(folder.Path());
}

bool FolderIgnoresCaseReadOnly(const HeldFolder& folder) {
    if (!folder.Valid()) return kUsuallyIgnoresCase;
    return FolderIgnoresCaseReadOnly(folder.Path());
}

}  // namespace fsvc
