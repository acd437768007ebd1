// The batch rule walked over the collected files, shared by the split and its plan: which batch
// folder each file goes into and the name its copy takes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cstring.h"
#include "platform/stop_flag.h"
#include "split/batch_rule.h"
#include "split/clash_names.h"
#include "split/target_sources.h"

// What a folder that takes copies holds for the walk: whether the run may write into it (and why
// not), and the names the run has given in it, to its files and to the folders below it.
struct FolderInRun {
    explicit FolderInRun(const std::vector<CString>& files) : names(files) {}

    // A real folder: neither it nor, below a batch folder, any folder between is a link (or
    // junction), so that no copy lands outside the target. Copies meant for a folder that is not
    // fail with `nUnusableError` as their cause.
    bool bUsable = false;
    int nUnusableError = 0;
    // The folder is there already; one not there is made by the copies.
    bool bThere = false;
    BatchNames names;
};

// How the split's batch folders yet to be made compare names: told once a run, by a probe file
// written in the held target that will hold them.
struct TargetCaseProbe {
    bool IgnoresCase(const fsvc::HeldFolder& target) {
        if (!bKnown) bIgnoresCase = fsvc::FolderIgnoresCase(target);
        bKnown = true;
        return bIgnoresCase;
    }
    bool bKnown = false;
    bool bIgnoresCase = false;
};

// A folder below a batch folder that copies keeping their folders go into, with its path relative
// to the batch folder.
struct KeptFolder : FolderInRun {
    using FolderInRun::FolderInRun;

    CString strRelative;  // the source's folders made listable and clash-free: "2024/June"
};

// The batch folder that files go into now: its path and name, whether the run may write into it,
// and the names the run has given in it and in the folders below it.
struct BatchFolder : FolderInRun {
    // `files` is the run's collected list and `inTarget` tells which of them lie in the target's
    // own folders; both must outlive the folder. `nKeepFrom` is BatchLimits::nKeepFrom: not 0
    // where the copies keep their folders.
    BatchFolder(const std::vector<CString>& files, const CTargetSources& inTarget,
                size_t nKeepFrom = 0);

    CString strPath;
    CString strName;
    const size_t nKeepFrom;

    // Looks at the folder data<nBatch> of the held target without writing anything: a folder that
    // is not there yet will be made by the copies, one there is used only when it is a real folder,
    // and names compare as in the folder, or, for one to be made, as in the target that will hold
    // it. The run's own sources that lie in it are noted (never replaced). The plan and the split
    // both decide a folder by looking; the split makes it when its copies begin (BatchMaker).
    // `caseProbe`, where given, is the split's: it may write a probe file to tell how names
    // compare (in the folder, or for one to be made in the target, once a run), which is surer
    // than a look where no name tells; the plan gives none and writes nothing.
    void Look(const fsvc::HeldFolder& target, int nBatch, struct TargetCaseProbe* caseProbe);

    // Where copies keep their folders, the folder below this one that the copy of Files()[index]
    // goes into, looked at with every folder above it the first time a file needs it, as Look
    // looks at the batch folder; null for a file of the source folder itself and where copies keep
    // no folders. Each folder's name is made listable and takes a clash name where a file or
    // folder of the run has its name already. Valid until ForgetNames().
    KeptFolder* KeptFolderOf(size_t index);

    // The folder takes no more files: its names and those of the folders below it are not needed
    // again.
    void ForgetNames();

  private:
    // KeptFolderOf for the folder of the source path `source` that ends before position `end`.
    KeptFolder& Kept(const CString& source, size_t end, size_t index);
    // Notes the run's sources in the held folder that was there before (in `folderNames`).
    void TakeOver(const fsvc::HeldFolder& folder, BatchNames& folderNames);

    const std::vector<CString>& m_files;
    const CTargetSources& m_inTarget;
    // The batch folder as Look found it, while it is there: the folders below are looked at in it.
    fsvc::HeldFolder m_held;
    bool m_bIgnoreCase = false;
    // By the source folder's path relative to the source; a kept folder's name is never looked up
    // again once the batch folder is closed.
    std::unordered_map<CString, std::unique_ptr<KeptFolder>> m_kept;
    // The kept folder KeptFolderOf gave last, for the source it gave it for, whose folder's path
    // ends before m_lastKeptEnd.
    KeptFolder* m_lastKept = nullptr;
    const CString* m_lastKeptSource = nullptr;
    size_t m_lastKeptEnd = 0;
};

// Removes the temporary files in a held folder of the target; the run's source files that lie in
// it (`inTarget`, by the folder's identity) stay.
void RemoveStaleTemporaries(const fsvc::HeldFolder& folder, const std::vector<CString>& files,
                            const CTargetSources& inTarget);

// The folders of a batch made by the split where its copies begin: the batch folder, made in the
// held target (or the one there taken) just before its first copy, and the folders below it where
// copies keep their folders, each made in the one above it the first time a copy needs it. Every
// folder is made and entered without following a link at its name, and each one the run finds
// there already is rid of the temporary files a killed run left in it. Used by one thread.
class BatchMaker {
  public:
    BatchMaker(const std::vector<CString>& files, const CTargetSources& inTarget)
        : m_files(files), m_inTarget(inTarget) {}

    // Makes the batch folder `name` in `target`; false (cause recorded, and kept for Error())
    // where it cannot be used.
    bool Make(const fsvc::HeldFolder& target, const CString& name);
    // The batch folder once made, or its cause.
    const fsvc::HeldFolder& Batch() const { return m_batch; }

    // The folder the copy named `strName` (a bare name, or a path below the batch folder where
    // copies keep their folders) goes into, with `strBare` pointed at its last part: the batch
    // folder itself, or a kept folder made or entered now. An invalid folder keeps its cause.
    const fsvc::HeldFolder& FolderOf(const CString& strName, CString& strBare);

    // Lets go of every folder.
    void Close();

  private:
    const std::vector<CString>& m_files;
    const CTargetSources& m_inTarget;
    fsvc::HeldFolder m_batch;
    // The kept folder entered last and its path below the batch folder: a folder's copies mostly
    // follow each other, so only one is held at a time.
    fsvc::HeldFolder m_kept;
    CString m_strKept;
    bool m_bKeptValid = false;
    // The kept folders entered in this batch folder: each is rid of stale temporary files once.
    std::unordered_set<CString> m_entered;
};

// The folders a batch folder for a disc holds below it (with kept folders), for what they cost on
// the disc: a folder takes sectors of its own, as a file does (kMediaPerFolderBytes).
class DiscFolders {
  public:
    // How many folders the file at `source` lies in below SOURCE (its path from `nKeepFrom`), and
    // how many of them the batch folder does not hold yet.
    void Count(const CString& source, size_t nKeepFrom, uint64_t& nAll, uint64_t& nNew) const;
    // The batch folder now holds the folders of the file at `source`.
    void Add(const CString& source, size_t nKeepFrom);
    // The next batch folder holds none yet.
    void Clear() { m_folders.clear(); }

  private:
    std::unordered_set<CString> m_folders;  // relative to SOURCE
};

// The batch rule and the clash rule applied to a collected file list in list order. The plan is a
// function of the list, the sizes and the target's folders as the run finds them, never of what
// becomes of a copy: a copy that fails keeps its place and its name, so a re-run or a resumed run
// lays the files out as the first did, and the plan that --dry-run prints is the split that is
// made.
class BatchRuleWalk {
  public:
    // `files` is the run's collected list and `stop` its stop flag; both must outlive the walk.
    BatchRuleWalk(const std::vector<CString>& files, const CStopFlag& stop)
        : m_files(files), m_stop(stop) {}
    virtual ~BatchRuleWalk() = default;

    // Walks every file with the run's `limits`, from batch folder data<nBatch> on; `nBatch`
    // follows the folder opened last, so that it tells the last one also after a stop. False when
    // a stop ended the walk. The last folder is left open, its names forgotten.
    bool Walk(const BatchLimits& limits, int& nBatch);

  protected:
    // Batch folder data<nBatch> becomes the current one, opened (the split) or looked at (the
    // plan); the folder stays valid until the next call.
    virtual BatchFolder& OpenFolder(int nBatch) = 0;
    // The current folder takes no more files; false when a stop ended the run.
    virtual bool CloseFolder() = 0;
    // The file Files()[index], of `nSize` bytes by the rule's count, goes into the current
    // folder under `strName`, which `bRenamed` tells is not the file's own bare name; false when
    // a stop ended the run.
    virtual bool AddFile(size_t index, uint64_t nSize, const CString& strName, bool bRenamed) = 0;
    // AddFile for a file whose kept folder (KeptFolderOf) cannot be used, `nError` telling why,
    // in a batch folder that can: the file keeps its place and its name in the plan, and no copy
    // is made of it.
    virtual bool AddUnwritable(size_t index, uint64_t nSize, const CString& strName, bool bRenamed,
                               int nError) {
        (void)nError;
        return AddFile(index, nSize, strName, bRenamed);
    }
    // Files()[index], of `nSize` bytes, goes into no folder: it alone takes more than the disc
    // the limits are a disc's. False when a stop ended the run.
    virtual bool LeaveOutTooLarge(size_t index, uint64_t nSize) = 0;
    // The size the rule counts for Files()[index]: read from the file now, unless a walk has
    // read them all ahead. The copy reads its file to the end, so a file that grows after this
    // is copied whole all the same.
    virtual uint64_t SizeOf(size_t index);

    // The walk packs the files (BatchLimits::bPack): `sizes` are the counted sizes of the files
    // it places, in list order, and `nFolders` the folders the packing takes. Nothing is placed
    // yet.
    virtual void OnPacked(const std::vector<uint64_t>& sizes, const BatchLimits& limits,
                          int nFolders) {
        (void)sizes;
        (void)limits;
        (void)nFolders;
    }

    const std::vector<CString>& Files() const { return m_files; }
    const CStopFlag& Stop() const { return m_stop; }

  private:
    // Walk with bPack: every size first, then folder by folder.
    bool WalkPacked(const BatchLimits& limits, int& nBatch);
    // Names Files()[index] in `folder` by the clash rule and hands it to AddFile.
    bool Place(BatchFolder& folder, size_t index, uint64_t nSize);
    // The counted size of Files()[index] of `nFileSize` bytes: in a batch folder that holds
    // `m_discFolders` (`nHere`) and in a new one (`nFresh`). They differ only for a disc with kept
    // folders, where each folder the file brings counts too.
    void CountedSizes(size_t index, uint64_t nFileSize, const BatchLimits& limits, uint64_t& nHere,
                      uint64_t& nFresh) const;

    const std::vector<CString>& m_files;
    DiscFolders m_discFolders;
    const CStopFlag& m_stop;
};
