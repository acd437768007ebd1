// Makes a batch folder's name a hard link to its source instead of a copy, atomically: a new name
// is linked at once, a name taken already is replaced through a link under a temporary name.
#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc {

using detail::FolderRef;
using detail::NameOutcome;

LinkResult detail::CopySourceAccess::Link(CopySource& source, const FolderRef& folder,
                                          const TCHAR* name) {
    if (const int refusal = detail::SourceRefusal(source.m_handle, source.m_openError,
                                                  source.m_sizeRead, source.m_mode)) {
        detail::RecordError(refusal);
        return LinkResult::kNotLinked;
    }
    // The source stays open: after a refusal the caller copies from it.
    auto linkAs = [&](const TCHAR* linkName) {
        return detail::LinkFileIn(source.m_handle, source.Path(), folder, linkName);
    };

    // A new name is linked under its final name at once: the link appears whole or not at all,
    // and the folder changes once.
    switch (linkAs(name)) {
        case NameOutcome::kDone:
            return LinkResult::kLinked;
        case NameOutcome::kFailed:
            return LinkResult::kNotLinked;
        case NameOutcome::kNameTaken:
            break;
    }
    // A name taken already. When it is this very file (linked by an earlier run), a rename onto
    // it would do nothing and leave the temporary name behind, so it is told apart first.
    switch (detail::IsSourceAt(source.m_handle, source.Path(), folder, name)) {
        case detail::Sameness::kSame:
            return LinkResult::kLinked;
        case detail::Sameness::kFailed:
            return LinkResult::kNotLinked;
        case detail::Sameness::kOther:
            break;
    }
    if (!detail::MayReplace(folder, name)) return LinkResult::kNotLinked;
    const bool linked = detail::ReplaceUnderTemporaryName(
        folder, name, linkAs,
        [&](const TCHAR* tempName) { detail::RemoveLinkName(source.Path(), folder, tempName); });
    return linked ? LinkResult::kLinked : LinkResult::kNotLinked;
}

LinkResult LinkFileAtomic(CopySource& source, const CString& destination) {
    FolderRef folder;
    const TCHAR* name = nullptr;
    if (!detail::HoldFolder(destination, detail::FolderUse::kDestination, folder, name)) {
        return LinkResult::kNotLinked;
    }
    return detail::CopySourceAccess::Link(source, folder, name);
}

LinkResult LinkFileAtomic(CopySource& source, const HeldFolder& folder, const CString& name) {
    if (!folder.Valid()) {
        detail::RecordError(folder.Error());
        return LinkResult::kNotLinked;
    }
    CString full;
    const TCHAR* entry = nullptr;
    const FolderRef ref = detail::RefIn(folder, name, full, entry);
    return detail::CopySourceAccess::Link(source, ref, entry);
}

}  // namespace fsvc
