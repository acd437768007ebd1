// The file and folder services the split job and the settings rely on, one backend per platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"

class CStopFlag;

namespace fsvc {

// Opens the path for reading with others allowed to read and write, then closes it again.
// True only for an existing regular file that opens for reading; a folder, a missing path, a file
// the user may not read, and (on Linux) a device, pipe or socket give false.
bool ProbeOpenForReading(const CString& path);

// True only for an existing folder (links are followed).
bool IsDirectory(const CString& path);

// The folder that holds the entry at the absolute `path`: the path without its last part and the
// separators before it. A root keeps its separator (/ on Linux, C:\ on Windows), which alone
// makes it the root; empty for a root itself and for a path without a folder part.
CString ContainingFolder(const CString& path);

// True only for a real folder at `path`: its last part is a folder itself, not a link, junction or
// other reparse point that leads to one. A batch folder is used only when this holds, so that no
// copy is ever written through a link to somewhere outside the target.
bool IsRealFolder(const CString& path);

// Creates one folder level. False when it could not be created (also when it exists).
bool CreateFolder(const CString& path);

// Identity of a folder on its volume, used to notice a walk re-entering one of its ancestors.
struct FolderId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FolderId& other) const {
        return volume == other.volume && index == other.index;
    }
};
bool GetFolderId(const CString& path, FolderId& id);

// The identities of the folder at `path` (links followed to where it really is) and of every
// folder above it up to the root, nearest first. False when `path` is no folder.
bool GetAncestorIds(const CString& path, std::vector<FolderId>& ids);

// A folder the run holds open, so that once the run has found it, it is never found again by its
// path: every folder and file the run makes below it is made, opened and listed relative to it, and
// a link swapped in at its name (or at any folder above it) afterwards changes nothing of where the
// run writes. Move-only; an invalid one keeps the cause it could not be opened for, which every use
// then reports.
//
// What is held and what is still resolved by a path:
// - POSIX: an open descriptor (O_PATH), the folder of every *at call. The target is the folder
//   the lock opened (a TARGET given as a link is followed once, there); a batch folder and a kept
//   folder are made with mkdirat in the held folder above and opened with O_NOFOLLOW, a listing
//   reads a descriptor of the held folder, file.txt's temporary file and its rename are made in the
//   held target. No path is looked up again once a folder is held: renaming the target, or putting
//   a link at any name, changes nothing of where the run writes.
// - Windows: a handle opened with a right to the folder's content and shared for reading and
//   writing but not for deletion, with the path it was reached by. The calls still take that path
//   (the system's copy, CopyFileExW, to its temporary name; the rename over the final name; the
//   read-only check; removals; a folder made in it and the open that then holds it; the listing;
//   the case probe; the atomic writer; the hard link), each as the held folder's path, a
//   backslash and one bare name. That path keeps naming the same folder: while the handle is open
//   the system refuses to rename or remove the folder, and on NTFS also any folder above it,
//   which holds an open entry. A folder made or found in a held folder is opened with its name
//   not followed, and its reparse attribute is read from that handle: a link, junction or mount
//   point at the name is refused, and once held nothing can be swapped in at its name. The target
//   is held under its real path (GetFinalPathNameByHandleW), so a link the user's path ran through
//   above it is not followed again. Two ways remain, both needing write access to the user's own
//   folders during the run: that link, where the system cannot tell the real path (the typed
//   path is kept then), and a held folder that is still empty turned into a junction in place;
//   StillNamed, which the listing asks, catches the second for the listing and file.txt.
class HeldFolder {
  public:
    HeldFolder() = default;
    ~HeldFolder() { Close(); }
    HeldFolder(HeldFolder&& other) noexcept { *this = std::move(other); }
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens the folder at `path`, links followed, as a copy resolves its target folder once.
    static HeldFolder Open(const CString& path);
    // A second hold of the same folder, for a holder that outlives this one.
    HeldFolder Duplicate() const;

    bool Valid() const { return m_handle != kNone; }
    // Why the folder is not held (LastError's code at the time), 0 when it is.
    int Error() const { return m_error; }
    // Where the folder is: the path it was reached by on POSIX; on Windows its real path, links
    // resolved, where the system can say, which the calls that take a path then go by.
    const CString& Path() const { return m_path; }
    intptr_t Handle() const { return m_handle; }
    // Its identity, read from the held folder.
    bool GetId(FolderId& id) const;

    void Close();

  private:
    friend class HeldFolderAccess;
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;
    int m_error = 0;
    CString m_path;
};

// What MakeFolderIn and LookFolderIn found at a name.
enum class FolderFound {
    kMade,      // made now (MakeFolderIn only)
    kThere,     // a real folder was there already
    kAbsent,    // nothing is there: a look tells that MakeFolderIn would make it
    kUnusable,  // a link, a file or anything else that is no real folder, or no access; the cause
                // is recorded
};

// Makes the folder `name` in `parent` where nothing stands at the name, and holds it (`folder`):
// kMade or kThere. A link (or junction) at the name is never followed, and anything that is no real
// folder gives kUnusable with its cause, `folder` left invalid with that cause. An invalid parent
// gives kUnusable with the parent's cause.
FolderFound MakeFolderIn(const HeldFolder& parent, const CString& name, HeldFolder& folder);

// What MakeFolderIn would find, writing nothing: kThere (and, where `folder` is given, the folder
// held), kAbsent, or kUnusable with its cause. `name` may be a path of several names below
// `parent`, separated by the platform's separator: no part of it is followed where it is a link,
// and a part that is not there makes the whole kAbsent.
FolderFound LookFolderIn(const HeldFolder& parent, const CString& name, HeldFolder* folder);

// Whether the entry `name` of `parent` is the held folder `folder` itself, the name not followed:
// false (cause recorded) where something else now stands there.
bool StillNamed(const HeldFolder& parent, const CString& name, const HeldFolder& folder);

// ListFolder of a held folder: the names of its entries in NTFS order.
bool ListFolder(const HeldFolder& folder, std::vector<CString>& names);

// Removes the file `name` of the held folder (not a folder). False when it could not be removed.
bool RemoveFileIn(const HeldFolder& folder, const CString& name);

// The cause of the last failure of these services on this thread: errno on POSIX, the system's
// error code on Windows; 0 when the failure had no system cause. Set by every call that gives
// false, kFailed or an invalid result.
int LastError();
// True for the error codes that say nothing is at a path: ENOENT; ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND.
bool IsNotFoundError(int error);
// The system's text for an error code (strerror, FormatMessageW), without a line end.
CString ErrorText(int error);

// Names of a folder's entries, "." and ".." left out, in NTFS order (see CompareNames), so the
// same tree gives the same order on every run and on both platforms. False when the folder cannot
// be listed at all; a failure part-way ends the listing with what was read.
bool ListFolder(const CString& folder, std::vector<CString>& names);

// What the enumeration itself tells of an entry, without a look-up of its own.
enum class EntryKind : unsigned char {
    kUnknown,  // not told (a link, or a file system that does not say): look it up
    kFile,     // a regular file
    kFolder,   // a folder (not a link to one)
    kOther,    // a device, pipe or socket
};

// ListFolder with each entry's kind beside it (kinds[i] is names[i]'s), for a walk that then
// skips the look-ups the enumeration has answered. Both lists are replaced.
bool ListFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>& kinds);

// The walk and the copies keep the folder they last used open on their thread, to open the next
// name in it without walking its whole path again. A job step ends with this, so that nothing
// stays open past it (and a folder removed and made again under the same name is looked up anew).
void ForgetOpenFolders();

// Whether a folder entry's name reaches that entry when a path is built from it. False (LastError
// set to the system's invalid-name error) on Windows for a name ending in a dot or a space, which
// the system's path rules cut off, so that "trail." would open "trail" and "sub." list "sub"; true
// on Linux for every name.
bool NameReachesEntry(const CString& name);

// ProbeOpenForReading for a path the enumeration found to be a regular file: whether this user
// may open it for reading.
bool OpensForReading(const CString& path);

// Orders names as NTFS stores them: by upper-cased UTF-16 code units; names that are equal
// ignoring case (possible on Linux) are ordered by their exact bytes.
bool NameLess(const CString& a, const CString& b);
// The names in [first, last) put into that order.
void SortNames(std::vector<CString>::iterator first, std::vector<CString>::iterator last);
// Sorts a listing's names into that order, each kind moving with its name.
void SortListing(std::vector<CString>& names, std::vector<EntryKind>& kinds);
// Upper-cased UTF-16 form of a name that the order compares first.
std::u16string NameSortKey(const CString& name);

// The key under which a folder's file system considers two names the same: the name itself where
// names are case-sensitive, its upper-cased form where they are not.
CString NameKey(const CString& name, bool ignoreCase);

// Whether the file system holding `folder` treats names that differ only in case as one name
// (Windows volumes, FAT and exFAT sticks, case-folded ext4 folders). Found out by creating a
// temporary file with a lower-case name in the folder and looking for its upper-case form; the
// platform's usual answer when the probe cannot be made.
bool FolderIgnoresCase(const CString& folder);
bool FolderIgnoresCase(const HeldFolder& folder);

// The longest name a folder entry may have, in CString units: 255 bytes on Linux, 255 UTF-16
// units on Windows.
constexpr size_t kMaxNameLength = 255;

// Removes one file (not a folder). False when it could not be removed.
bool RemoveFile(const CString& path);

// The name of the lock file a run keeps in its target folder while it runs (see TargetLock).
extern const TCHAR kLockFileName[];

// True only for the temporary names that the copies and the AtomicFileWriter give a file while it
// is incomplete, in their one exact form: ".kestrova-", the decimal process id, "-", a decimal
// counter, ".tmp" (".kestrova-4711-0.tmp"). Only names of this form are ever treated as
// leftovers of the program's own; ".kestrova-notes.tmp" is a user's file like any other.
bool IsTemporaryName(const CString& name);

// True for the names the program keeps for itself in a target and its batch folders: the exact
// temporary form and kLockFileName. Such an entry there is never listed as a batch's entry; a
// source file of such a name is copied under a clash name ("stem (2).ext") instead.
bool IsReservedName(const CString& name);

// True for a batch folder's name as a run makes them: "data" and a decimal number from 1 up
// without leading zeros. Told without regard to the case of "data", as a FAT stick would.
bool IsBatchFolderName(const CString& name);

// Holds a target folder for one run: while one TargetLock holds it, no other can hold it, nor its
// batch folders data<N>, nor the folder above it when this folder is itself named data<N>, from
// this process or from any other, of this user or another. Two runs conflict when one's target is
// the other's target or one of its batch folders; runs into data1 and data2 of one folder do not.
//
// POSIX: an flock on the lock file kLockFileName in the folder, made openable by every user (mode
// 0666) so that a run of another user meets it. A file, not the folder itself: a folder the user
// may write but not read (a drop box, mode 0733) opens only with O_PATH, which holds no lock. The
// holder has the lock exclusively; a run into a folder named data<N> also holds the lock file of
// the folder above shared, so that a run into that folder is refused while it runs and it is
// refused while that one runs, whichever comes first. After its lock is granted, Acquire checks
// that the name still names the file it locked (a holder removes its file as it lets go) and
// starts again if not. Release removes the file where no other run has it locked. A run killed
// part-way leaves the file behind; the next run takes it over. The lock file is never collected,
// listed or copied, and a source file of its name gets a clash name.
//
// Windows: named kernel objects in the global namespace keyed by the folder's volume and file
// index, so that every spelling of its path meets the same ones and no file is needed: a mutex
// for the holder, and an event held open by every run into one of its data<N> folders.
//
// Either way the system lets go when the process ends, however it ends.
class TargetLock {
  public:
    TargetLock() = default;
    ~TargetLock() { Release(); }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // False when the folder is held already, or when no lock can be taken on it at all (it is no
    // folder, this user may not make the lock file in it, a read-only disk); LastError() tells
    // which, and HeldByAnother() tells them apart.
    bool Acquire(const CString& folder);
    void Release();
    bool Held() const { return m_handle != kNone; }
    // The locked folder, held from the lock's start (see HeldFolder): the root of every write of
    // the run. Invalid while nothing is held.
    const HeldFolder& Folder() const { return m_held; }
    // True when `error`, from a failed Acquire(), means another lock holds the folder, and not
    // that the folder could not be locked at all.
    static bool HeldByAnother(int error);
    // After a failed Acquire(): true when the folder opened but its lock file (kLockFileName in
    // it) could not be made, opened or locked for another cause than another run's lock, so that
    // the refusal names the lock file and not the folder. Windows keeps no lock file: false.
    bool LockFileFailed() const { return m_lockFileFailed; }
    // True when a run holds `folder` now, by Acquire() on it or on the folder above it when this
    // one is a batch folder: a check that only reads, for --verify. False where that cannot be
    // told, where no lock can exist (a read-only disk) and where nothing holds it; takes nothing.
    static bool HeldNow(const CString& folder);

  private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;  // the lock file's descriptor on POSIX, the mutex on Windows
    intptr_t m_folder = kNone;  // POSIX: the locked folder, in which Release removes the file
    // The hold on the folder above, for a folder named data<N>: the shared lock file's descriptor
    // on POSIX, the event on Windows; and, on POSIX, that folder.
    intptr_t m_outer = kNone;
    intptr_t m_outerFolder = kNone;
    HeldFolder m_held;
    bool m_lockFileFailed = false;
};

// True where the file or folder at `path` lies on a disk that seeks with a moving head, so that
// copies in parallel would only slow it down: on Linux the queue/rotational of the physical disks
// under its block device (through partitions, device-mapper, md and loop devices), on Windows its
// volume's seek penalty. A virtual machine's disk (virtio, Xen, VMware, Hyper-V, QEMU) says it
// spins whenever its host does not say otherwise, so its word is not taken. False where that
// cannot be told (a network share, a RAM or overlay file system, a virtual disk, a volume that
// does not say).
bool OnRotatingDisk(const CString& path);

// Whether the kernel's copy from the folder `source` into the folder `target` clones, sharing the
// source's blocks instead of reading them: both on one btrfs, whose copy always clones. A copy
// that clones gains nothing from reading its source ahead. False where it does not or cannot be
// told (XFS clones only where made with reflink, which a folder does not tell; Windows copies
// with the system's copy).
bool CopiesClone(const CString& source, const CString& target);

// Size of a file in bytes. False (size 0) when it cannot be read. Like the copies, it keeps the
// folder it last looked in open on its thread (see ForgetOpenFolders).
bool GetFileSize(const CString& path, uint64_t& size);

enum class CopyResult { kCopied, kFailed, kStopped };

// Which side of a copy its failure was on: the source file it reads (opened, read), the copy it
// makes (its temporary file, its writes, its final name, its time), or the folder the copy goes
// into (not held).
enum class CopySide { kSource, kCopy, kFolder };

// The side of this thread's last CopyFileAtomic that failed.
CopySide LastCopySide();

namespace detail {
// What the backends' copy, link and look-up read of a CopySource (file_primitives.h).
struct CopySourceAccess;
}  // namespace detail

enum class LinkResult;

// A file about to be copied: its size and the source the copy reads, taken as its copy begins. The
// copy takes the file whole as it is then, whatever size the batch rule counted earlier (a file
// may have grown since). The POSIX backend opens the file here, once: its size and the bytes the
// copy reads come from the same open file, and the path is looked up once and not three times. The
// Windows backend copies by path with the system's copy, which opens the file itself, and reads
// only the size here. `path` must outlive the object. When the file does not open (missing,
// unreadable), the size is still read from the path, as GetFileSize reads it, and the copy fails.
class CopySource {
  public:
    explicit CopySource(const CString& path);
    ~CopySource();
    CopySource(const CopySource&) = delete;
    CopySource& operator=(const CopySource&) = delete;

    const CString& Path() const { return *m_path; }
    // The size as GetFileSize gives it: false (size 0) when it cannot be read.
    bool GetSize(uint64_t& size) const {
        size = m_size;
        return m_sizeRead;
    }
    // Asks the system to begin reading up to `nBytes` of the file's start into memory, and
    // returns at once: a copy thread asks this of the next files while it copies one, so that
    // the disk has many reads to serve where one at a time would leave it idle. Gives the bytes
    // asked for: 0 where the file did not open, and always on Windows, whose copy opens the file
    // by its path itself and reads ahead within each copy.
    uint64_t ReadAhead(uint64_t nBytes);

  private:
    friend struct detail::CopySourceAccess;

    const CString* m_path;
    intptr_t m_handle = -1;  // the open file (a descriptor on POSIX), or -1; the copy reads it
    bool m_sizeRead = false;
    uint64_t m_size = 0;
    // What the backend read of the file for the copy and for SameSizeAndTime: on POSIX the open
    // file's mode bits and modification time; on Windows the path's attributes and last-write
    // time, in seconds and nanoseconds since 1601.
    uint32_t m_mode = 0;
    int64_t m_modifiedSeconds = 0;
    int64_t m_modifiedNanoseconds = 0;
    // Why the file did not open (errno on POSIX), which the copy then reports as its cause; 0 for
    // a backend that opens nothing here.
    int m_openError = 0;
};

// Copies `source` to `destination`, replacing a file already there; not to be called twice for
// one source. The bytes go to a temporary file in the destination's folder that is renamed over
// the destination only once complete, so the destination always holds either its earlier content
// or the whole copy. The stop flag is checked between chunks; a stopped or failed copy removes its
// temporary file. `written`, when given, grows as bytes are written and loses them again if the
// copy does not complete. A file already there that the user may not write is left as it is and
// the copy fails, as Windows refuses to replace a read-only file. The destination's folder is used
// only when it is a real folder at its name: where its last part is a link, the copy fails and
// writes nothing (the folders above it may be links). A copy under its final name is complete and
// reported copied; a copy that fails at its very end is removed again. The one exception is a
// copy whose source's modification time could not be given to it: it stays under its name,
// complete and its bytes counted, and the copy fails with that cause. The run copies into held
// folders (the form below); this form finds the folder by its path.
CopyResult CopyFileAtomic(CopySource& source, const CString& destination, const CStopFlag& stop,
                          std::atomic<uint64_t>* written);
// CopyFileAtomic into the held folder `folder` under `name`, a bare name: the folder is the one
// the run holds, whatever stands at its path by now. An invalid folder fails with its cause.
CopyResult CopyFileAtomic(CopySource& source, const HeldFolder& folder, const CString& name,
                          const CStopFlag& stop, std::atomic<uint64_t>* written);

// Whether the file at `destination` may stand for the copy of `source` in a resumed split: a
// regular file (not a link, not a folder) of the same size and the same modification time as the
// source had when CopySource read it. Copies keep their source's modification time, so a complete
// copy of an earlier run passes, and a source changed since does not. False (LastError set) when
// nothing is there or it cannot be looked at.
bool SameSizeAndTime(const CopySource& source, const CString& destination);
// SameSizeAndTime for the entry `name` of the held folder `folder`.
bool SameSizeAndTime(const CopySource& source, const HeldFolder& folder, const CString& name);

enum class LinkResult { kLinked, kNotLinked };

// Makes `destination` a hard link to `source` instead of a copy: on POSIX to the very file
// CopySource opened, on Windows to its path (CreateHardLinkW). The link is made under a temporary
// name in the destination's folder and renamed over the destination, so the name holds either its
// earlier content or the source; the rules of CopyFileAtomic hold (a file there that the user may
// not write is left as it is, and the destination's folder must be a real folder at its name). A
// destination that is a link to the source already stays as it is and gives kLinked. kNotLinked
// leaves the destination as it was and no temporary name behind, with LastError() telling why
// (another file system, a file system without hard links, too many links, no right to link); the
// caller then copies. Leaves `source` usable for a CopyFileAtomic after kNotLinked.
LinkResult LinkFileAtomic(CopySource& source, const CString& destination);
// LinkFileAtomic as `name` in the held folder `folder`.
LinkResult LinkFileAtomic(CopySource& source, const HeldFolder& folder, const CString& name);

enum class CompareResult { kSame, kDifferent, kFailed, kStopped };

// Compares the contents of the files at `a` and `b`, streamed in chunks, never held whole in
// memory; the stop flag is checked between chunks. Two names of one file (a hard link) are the same
// without being read. `read`, when given, grows by the bytes read from both. kFailed, with
// LastError() telling why, when either does not open or read as a regular file.
CompareResult CompareFiles(const CString& a, const CString& b, const CStopFlag& stop,
                           std::atomic<uint64_t>* read);

// FolderIgnoresCase, told without writing anything, for a plan that must leave the target as it
// is: looks up an entry of `folder` (or the folder's own name in the folder above it) under its
// name with the case of its letters changed; the platform's usual answer when no name tells.
bool FolderIgnoresCaseReadOnly(const CString& folder);
bool FolderIgnoresCaseReadOnly(const HeldFolder& folder);

// Reads the whole file at `path` into `content`. False (LastError set) when it cannot be opened or
// read, or when it is larger than `maxBytes`.
bool ReadWholeFile(const CString& path, std::string& content, uint64_t maxBytes);

// Whose permissions a file written through an AtomicFileWriter gets.
enum class WriterAccess {
    kNewFile,  // a new file's: on POSIX mode 0666 less the umask, owned by the user (file.txt)
    // On POSIX, those of the file it replaces when there is one: its permission bits, and its owner
    // where this user may give it away (the settings file); a new file's when there is none.
    // Windows gives the file a new file's attributes either way.
    kKeepReplaced,
};

// Writes the whole content of `path` piece by piece through a temporary file that is renamed
// over it once complete, so an earlier file stays whole when the write fails and the content
// never has to be held in memory at once. Without Commit() the temporary file is removed. The
// one writer of whole files: the manifest (file.txt) and, on Linux, the settings file.
//
// Durability: Commit() flushes the file's data to the disk (fsync, FlushFileBuffers) before the
// rename shows it under its name, so that after a crash or a power cut the name holds either the
// earlier file or the whole new one, never an empty or partial file. The folder is not flushed:
// such a crash may still lose the rename itself and leave the earlier file. Both files are small
// and written once per run or per start, so the flush costs next to nothing.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(const CString& path, WriterAccess access = WriterAccess::kNewFile);
    // The file `name` of the held folder `folder`, made and renamed in that folder whatever stands
    // at its path by now.
    AtomicFileWriter(const HeldFolder& folder, const CString& name,
                     WriterAccess access = WriterAccess::kNewFile);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False once anything has failed, the opening of the temporary file included.
    bool Write(const char* data, size_t size);
    // Flushes the content to the disk and closes the temporary file, without putting it in place
    // yet: the slow part of Commit(), for a caller that must not hold a lock through it. False when
    // that or an earlier step failed.
    bool Flush();
    // Flushes the content (unless Flush() did) and puts it in place; false when that or an earlier
    // step failed. As for a copy, a file there that the user may not write is not replaced; unlike
    // a batch folder, the folder may be a link (the target, the settings folder), which is
    // followed.
    bool Commit();

  private:
    // Makes the temporary file in m_folder, once the folder is open.
    void Begin(WriterAccess access);

    CString m_path;
    CString m_tempPath;
    intptr_t m_handle = -1;  // a descriptor on POSIX
    // The folder the temporary file is made and renamed in, held open from start to end so that
    // both happen in the same folder (a descriptor on POSIX; unused where the backend works by
    // path).
    intptr_t m_folder = -1;
    bool m_failed = false;
    bool m_flushed = false;  // Flush() has run: the content is on the disk and the file closed
    int m_error = 0;         // the cause of the first failure, which Write and Commit report again
};

// Writes `bytes` as the whole content of `path` through an AtomicFileWriter.
bool WriteFileAtomic(const CString& path, const std::string& bytes,
                     WriterAccess access = WriterAccess::kNewFile);

enum class CreateNewResult { kCreated, kExists, kFailed };

// Creates `path` as a new empty file only when nothing is there yet, and closes it at once: the
// Windows CREATE_NEW disposition. kExists when the name is taken already (a file, a folder or a
// link, even a dangling one), which leaves what is there untouched; kFailed for any other error.
CreateNewResult CreateNewFile(const CString& path);

}  // namespace fsvc
