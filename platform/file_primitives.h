// The system calls each backend gives the portable file policies (temporary names, the atomic
// writer, the link under a temporary name, the comparison): each works on a folder the backend
// holds and a name in it, never on a path it would look up again. Only platform/ includes this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/cstring.h"
#include "platform/file_system.h"

namespace fsvc::detail {

// Records `error` as the cause of this thread's last failure, for LastError().
void RecordError(int error);
// Records the side of a copy under way, for LastCopySide(): a copy records each side as it
// reaches it, so that a failure is told on the side that was last recorded.
void RecordCopySide(CopySide side);

// The length of the run of decimal digits at `pos` of `name`, before `end`: at least one, with no
// leading zero but for "0" itself; 0 when there is none.
size_t DecimalAt(const CString& name, size_t pos, size_t end);

// A folder held by the backend, and where in a path of one of its entries that entry's name
// starts. POSIX: `handle` is the folder's open descriptor (AT_FDCWD for the working folder), so
// that a folder swapped for a link after it was opened is never written through. Windows: the
// backend works by path, and `path` up to `nameStart` is the folder with its separator. Never owns
// what it refers to.
struct FolderRef {
    intptr_t handle = -1;
    const CString* path = nullptr;
    size_t nameStart = 0;
};

// Where the last part of `path` starts: after its last separator, 0 for a bare name.
size_t NameStart(const CString& path);

// What a folder is held for: where the POSIX backend keeps it open between calls, and whether a
// link at the folder's own name is refused.
enum class FolderUse {
    kSource,       // a file being read: links followed
    kDestination,  // a batch folder written to: used only as the real folder at its name
    kCompared,     // the second file of a comparison (a batch folder's): links followed
};

// The folder of `path`, held for `use`, and the name of the entry in it; false with the cause
// recorded when the folder does not open. The folder stays the backend's (kept for the next call
// on this thread); the name points into `path`.
bool HoldFolder(const CString& path, FolderUse use, FolderRef& folder, const TCHAR*& name);

}  // namespace fsvc::detail

namespace fsvc {

// Builds held folders from the handles a backend opened (a descriptor on POSIX, a HANDLE on
// Windows), and invalid ones that keep their cause.
class HeldFolderAccess {
  public:
    static HeldFolder Make(intptr_t handle, CString path) {
        HeldFolder folder;
        folder.m_handle = handle;
        folder.m_path = std::move(path);
        return folder;
    }
    static void Fail(HeldFolder& folder, CString path, int error) {
        folder = HeldFolder();
        folder.m_path = std::move(path);
        folder.m_error = error;
    }
};

}  // namespace fsvc

namespace fsvc::detail {

// The held `folder` as the primitives take a folder, with `name` in it: on POSIX its descriptor,
// the name alone naming the entry; on Windows its path, `full` then holding the path of `name` in
// it. `entry` points at the name the primitives are to use.
FolderRef RefIn(const HeldFolder& folder, const CString& name, CString& full, const TCHAR*& entry);

// A handle of the held folder that the atomic writer keeps and releases with ReleaseFolder
// (kNoFolder where the backend works by path); false with the folder's cause recorded.
bool DuplicateFolder(const HeldFolder& folder, intptr_t& handle);

// The copy, the resumed file's look and the link, on a folder the backend holds and a name in it:
// the one body of each behind their path and held-folder forms (file_system.h).
struct CopySourceAccess {
    static CopyResult Copy(CopySource& source, const FolderRef& folder, const TCHAR* name,
                           const CStopFlag& stop, std::atomic<uint64_t>* written);
    static bool Same(const CopySource& source, const FolderRef& folder, const TCHAR* name);
    static LinkResult Link(CopySource& source, const FolderRef& folder, const TCHAR* name);
};

// Opens the folder of `path` for the atomic writer to make and rename its temporary file in, links
// followed: its handle, held until ReleaseFolder (kNoFolder where the backend holds none, or for
// the working folder); false with the cause recorded.
bool OpenWriterFolder(const CString& path, intptr_t& handle);
void ReleaseFolder(intptr_t handle);
constexpr intptr_t kNoFolder = -1;

// The result of a call that makes a new name: made, the name taken already (anything there, even a
// dangling link), or failed for another cause (recorded).
enum class NameOutcome { kDone, kNameTaken, kFailed };

// The sentinel of a file handle that holds nothing (-1 on POSIX, INVALID_HANDLE_VALUE on Windows).
constexpr intptr_t kNoFile = -1;

// Creates `name` in `folder` as a new file open for writing, only when the name is free. `mode`
// gives its permission bits on POSIX (less the umask); Windows gives a new file's attributes.
NameOutcome CreateFileIn(const FolderRef& folder, const TCHAR* name, uint32_t mode, intptr_t& file);
// Writes all of `data`; false with the cause recorded.
bool WriteAll(intptr_t file, const char* data, size_t size);
// Flushes the file's content to the disk and closes it; false with the cause recorded (a deferred
// write error shows up here). The handle is closed either way.
bool FlushAndClose(intptr_t file);
// Closes a file given up anyway, where the result does not matter.
void CloseFile(intptr_t file);
// Gives the new file `file` the permissions of the file `name` in `folder` that it is to replace,
// where the backend keeps them (POSIX); true when there is none or nothing is to be done.
bool TakeAccessOf(const FolderRef& folder, const TCHAR* name, intptr_t file);

// Whether the entry `name` in `folder` may be replaced: not a file that this user may not write
// (Windows refuses to replace a read-only file, and the POSIX backend behaves the same). True when
// nothing is there; false with the cause recorded.
bool MayReplace(const FolderRef& folder, const TCHAR* name);
// Renames `from` over `to`, both in `folder`; false with the cause recorded.
bool RenameInFolder(const FolderRef& folder, const TCHAR* from, const TCHAR* to);
// Removes a temporary file of ours again, one made read-only included; the result does not matter.
void RemoveTemporary(const FolderRef& folder, const TCHAR* name);

// Why a file about to be copied or linked gives nothing to read from (the cause), 0 when it does;
// from what CopySource read of it.
int SourceRefusal(intptr_t handle, int openError, bool sizeRead, uint32_t mode);
// Links the source (its open descriptor on POSIX, its path on Windows) as `name` in `folder`.
NameOutcome LinkFileIn(intptr_t source, const CString& sourcePath, const FolderRef& folder,
                       const TCHAR* name);
enum class Sameness { kSame, kOther, kFailed };
// Whether the entry `name` in `folder` is the source file itself (a hard link of it), the name not
// followed.
Sameness IsSourceAt(intptr_t source, const CString& sourcePath, const FolderRef& folder,
                    const TCHAR* name);
// Removes a temporary name that a link added to the source again.
void RemoveLinkName(const CString& sourcePath, const FolderRef& folder, const TCHAR* name);

// What a comparison needs of an open file: its identity and its size as it was opened.
struct OpenedFile {
    FolderId id;
    uint64_t size = 0;
};
// Opens the regular file `name` in `folder` for a comparison's sequential reads; kNoFile with the
// cause recorded when it does not open or is no regular file on a disk.
intptr_t OpenToCompare(const FolderRef& folder, const TCHAR* name, OpenedFile& facts);
// Tells the system the file is read from start to end, where a backend does that after the open.
void ReadSequentially(intptr_t file);
// Reads up to `size` bytes, fewer only at the end of the file; false with the cause recorded.
bool ReadFull(intptr_t file, char* data, size_t size, size_t& done);

// `name` upper-cased as the file system compares names that it holds the same: NameKey's answer
// for a name with letters outside ASCII.
CString UpperCaseName(const CString& name);

// The current process's id, for the temporary names.
unsigned long ProcessId();

// Tries fresh temporary names, one after another, until `attempt(name)` does not find its name
// taken, at most a hundred; gives the last name tried in `tempName`. kNameTaken (the cause
// recorded) only when every name was taken.
template <class Attempt>
NameOutcome TryTemporaryNames(Attempt attempt, CString& tempName);

// Makes a new temporary file in `folder` (see CreateFileIn); kNoFile and an empty name, with the
// cause recorded, when none could be made.
intptr_t CreateTemporaryFile(const FolderRef& folder, uint32_t mode, CString& tempName);

// Puts an entry that `placeUnder(tempName)` makes under a fresh temporary name in `folder` in place
// of `name`, by renaming it over `name`: `name` then holds either what it held or the new entry.
// A temporary name that cannot be renamed is removed again with `remove(tempName)`. False with the
// cause recorded; nothing of ours is left behind.
template <class PlaceUnder, class Remove>
bool ReplaceUnderTemporaryName(const FolderRef& folder, const TCHAR* name, PlaceUnder placeUnder,
                               Remove remove);

// The next temporary name of this process: ".kestrova-<pid>-<counter>.tmp", see IsTemporaryName.
CString NextTemporaryName();

constexpr int kTemporaryNameAttempts = 100;

// The cause recorded when every temporary name tried was taken.
void RecordNameTaken();

template <class Attempt>
NameOutcome TryTemporaryNames(Attempt attempt, CString& tempName) {
    for (int i = 0; i < kTemporaryNameAttempts; ++i) {
        tempName = NextTemporaryName();
        const NameOutcome outcome = attempt(tempName.c_str());
        if (outcome != NameOutcome::kNameTaken) return outcome;
    }
    RecordNameTaken();
    return NameOutcome::kNameTaken;
}

template <class PlaceUnder, class Remove>
bool ReplaceUnderTemporaryName(const FolderRef& folder, const TCHAR* name, PlaceUnder placeUnder,
                               Remove remove) {
    CString tempName;
    if (TryTemporaryNames(placeUnder, tempName) != NameOutcome::kDone) return false;
    if (RenameInFolder(folder, tempName.c_str(), name)) return true;
    // The rename's cause is the one to report, whatever the removal does.
    const int error = LastError();
    remove(tempName.c_str());
    RecordError(error);
    return false;
}

}  // namespace fsvc::detail
