// The calls under a hard link made in a batch folder: the open source's descriptor linked by name
// in the held folder, and the look at whether a name there is that file already.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_system_posix.h"

namespace fsvc::detail {

NameOutcome LinkFileIn(intptr_t source, const CString& /*sourcePath*/, const FolderRef& folder,
                       const char* name) {
    if (posix::LinkDescriptor(static_cast<int>(source), posix::Dir(folder), name)) {
        return NameOutcome::kDone;
    }
    if (errno == EEXIST) return NameOutcome::kNameTaken;
    RecordError(errno);
    return NameOutcome::kFailed;
}

Sameness IsSourceAt(intptr_t source, const CString& /*sourcePath*/, const FolderRef& folder,
                    const char* name) {
    struct stat there, linked;
    if (::fstatat(posix::Dir(folder), name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(static_cast<int>(source), &linked) != 0) {
        return posix::Failed(Sameness::kFailed);
    }
    return there.st_dev == linked.st_dev && there.st_ino == linked.st_ino ? Sameness::kSame
                                                                          : Sameness::kOther;
}

void RemoveLinkName(const CString& /*sourcePath*/, const FolderRef& folder, const char* name) {
    ::unlinkat(posix::Dir(folder), name, 0);
}

}  // namespace fsvc::detail
