// The batch rule walked over the collected files: the folders a walk looks at, the folders the
// split makes as its copies begin, and the walk in list order or packed.
#include <numeric>

#include "platform/file_system.h"
#include "split/batch_rule.h"
#include "split/batch_walk.h"
#include "split/media_sizes.h"
#include "split/pack_plan.h"
#include "split/split_job.h"
#include "split/target_sources.h"

BatchFolder::BatchFolder(const std::vector<CString>& files, const CTargetSources& inTarget,
                         size_t nKeepFrom)
    : FolderInRun(files), nKeepFrom(nKeepFrom), m_files(files), m_inTarget(inTarget) {}

void RemoveStaleTemporaries(const fsvc::HeldFolder& folder, const std::vector<CString>& files,
                            const CTargetSources& inTarget) {
    std::vector<CString> entries;
    if (!fsvc::ListFolder(folder, entries)) return;
    fsvc::FolderId id;
    const std::vector<size_t>* sources = folder.GetId(id) ? &inTarget.In(id) : nullptr;
    for (const CString& name : entries) {
        if (!fsvc::IsTemporaryName(name)) continue;
        // Only this run writes into the target, so a temporary name there is a leftover of a run
        // that was killed; unless the run is copying that very file.
        bool isSource = false;
        if (sources) {
            for (const size_t index : *sources) {
                isSource = isSource || IsBareNameOf(files[index], name);
            }
        }
        if (!isSource) fsvc::RemoveFileIn(folder, name);
    }
}

void BatchFolder::TakeOver(const fsvc::HeldFolder& folder, BatchNames& folderNames) {
    fsvc::FolderId id;
    if (!folder.GetId(id)) return;
    for (const size_t index : m_inTarget.In(id)) folderNames.Add(BareName(m_files[index]), index);
}

namespace {

// Looks at the folder `name` of `parent` (`bParentThere`: the parent is there at all) without
// writing: whether the run may use it, whether it is there (then held in `held`), and why not.
void LookAt(const fsvc::HeldFolder& parent, bool bParentThere, const CString& name,
            FolderInRun& folder, fsvc::HeldFolder& held) {
    folder.bThere = false;
    folder.nUnusableError = 0;
    if (!bParentThere) {
        // Below a folder the copies are yet to make, nothing is there either.
        folder.bUsable = true;
        return;
    }
    switch (fsvc::LookFolderIn(parent, name, &held)) {
        case fsvc::FolderFound::kMade:
        case fsvc::FolderFound::kThere:
            folder.bUsable = true;
            folder.bThere = true;
            break;
        case fsvc::FolderFound::kAbsent:
            folder.bUsable = true;
            break;
        case fsvc::FolderFound::kUnusable:
            folder.bUsable = false;
            folder.nUnusableError = fsvc::LastError();
            break;
    }
}

}  // namespace

void BatchFolder::Look(const fsvc::HeldFolder& target, int nBatch, TargetCaseProbe* caseProbe) {
    strName = BatchFolderName(nBatch);
    strPath = target.Path() + kPathSeparator + strName;
    ForgetNames();
    m_held.Close();
    LookAt(target, target.Valid(), strName, *this, m_held);
    if (!target.Valid()) {
        // A target that is not held (a file given as the target) takes no folder at all.
        bUsable = false;
        nUnusableError = target.Error();
    }
    // A folder yet to be made compares names as the target that will hold it. The plan must not
    // write, so it looks; the split writes a probe file, which tells also where no name does.
    if (!bUsable) {
        m_bIgnoreCase = false;
    } else if (!caseProbe) {
        m_bIgnoreCase = fsvc::FolderIgnoresCaseReadOnly(bThere ? m_held : target);
    } else {
        m_bIgnoreCase = bThere ? fsvc::FolderIgnoresCase(m_held) : caseProbe->IgnoresCase(target);
    }
    names.Reset(m_bIgnoreCase);
    if (bThere) TakeOver(m_held, names);
}

KeptFolder* BatchFolder::KeptFolderOf(size_t index) {
    if (nKeepFrom == 0) return nullptr;
    const CString& source = m_files[index];
    const size_t end = source.rfind(kPathSeparator);
    if (end == CString::npos || end < nKeepFrom) return nullptr;
    // A folder's files mostly follow each other in the list: the folder of the file before is
    // found without making its key.
    if (m_lastKept && m_lastKeptEnd == end && m_lastKeptSource &&
        m_lastKeptSource->compare(0, end, source, 0, end) == 0) {
        return m_lastKept;
    }
    m_lastKept = &Kept(source, end, index);
    m_lastKeptSource = &source;
    m_lastKeptEnd = end;
    return m_lastKept;
}

KeptFolder& BatchFolder::Kept(const CString& source, size_t end, size_t index) {
    CString key = source.substr(nKeepFrom, end - nKeepFrom);
    const auto found = m_kept.find(key);
    if (found != m_kept.end()) return *found->second;
    // The folder above: another kept folder, or the batch folder itself for a folder that lies
    // in the source folder.
    const size_t parentEnd = source.rfind(kPathSeparator, end - 1);
    KeptFolder* parent = parentEnd != CString::npos && parentEnd >= nKeepFrom
                             ? &Kept(source, parentEnd, index)
                             : nullptr;
    FolderInRun& above = parent ? static_cast<FolderInRun&>(*parent) : *this;
    auto folder = std::make_unique<KeptFolder>(m_files);
    // A folder's name is taken in the folder above as a file's is, so that neither a file nor
    // another folder of the same name (made so by the CR and LF mend, or by a file system that
    // ignores case) is mixed up with it. Add keeps it as text unless it is the bare name of the
    // file `index`, which then is the same text.
    const size_t nameStart = parentEnd + 1;
    const CString strName =
        above.names.FreeName(ListableName(source.substr(nameStart, end - nameStart)));
    if (above.bUsable) above.names.Add(strName, index);
    folder->strRelative = parent ? parent->strRelative + kPathSeparator + strName : strName;
    // The folders below a batch folder lie on its file system, and compare names as it does.
    folder->names.Reset(m_bIgnoreCase);
    // Looked at as the batch folder is: only a real folder at its name is used, and what stands
    // there otherwise (a link, a file) fails the copies meant for it with its cause. It is looked
    // up by its path below the batch folder, whose folders between were looked at before it.
    if (above.bUsable) {
        fsvc::HeldFolder held;
        LookAt(m_held, above.bThere, folder->strRelative, *folder, held);
        if (folder->bThere) TakeOver(held, folder->names);
    } else {
        folder->nUnusableError = above.nUnusableError;
    }
    KeptFolder& made = *folder;
    m_kept.emplace(std::move(key), std::move(folder));
    return made;
}

bool BatchMaker::Make(const fsvc::HeldFolder& target, const CString& name) {
    Close();
    const fsvc::FolderFound found = fsvc::MakeFolderIn(target, name, m_batch);
    if (found == fsvc::FolderFound::kUnusable) return false;
    if (found == fsvc::FolderFound::kThere) RemoveStaleTemporaries(m_batch, m_files, m_inTarget);
    return true;
}

const fsvc::HeldFolder& BatchMaker::FolderOf(const CString& strName, CString& strBare) {
    const size_t end = strName.rfind(kPathSeparator);
    if (end == CString::npos) {
        strBare = strName;
        return m_batch;
    }
    strBare = strName.substr(end + 1);
    if (m_bKeptValid && m_strKept.size() == end && strName.compare(0, end, m_strKept) == 0) {
        return m_kept;
    }
    m_strKept.assign(strName, 0, end);
    m_bKeptValid = true;
    // Each folder from the batch folder down is made or entered in the one above it, never
    // through a link at its name: a link put below the batch folder carries nothing out.
    fsvc::HeldFolder current = m_batch.Duplicate();
    size_t start = 0;
    while (current.Valid() && start <= end) {
        size_t partEnd = strName.find(kPathSeparator, start);
        const CString part = strName.substr(start, partEnd - start);
        fsvc::HeldFolder next;
        RunFolderStepHook(FolderStep::kMakeKeptFolder, current.Path() + kPathSeparator + part);
        const fsvc::FolderFound found = fsvc::MakeFolderIn(current, part, next);
        if (found == fsvc::FolderFound::kThere &&
            m_entered.insert(strName.substr(0, partEnd)).second) {
            RemoveStaleTemporaries(next, m_files, m_inTarget);
        }
        current = std::move(next);
        start = partEnd + 1;
    }
    m_kept = std::move(current);
    return m_kept;
}

void BatchMaker::Close() {
    m_batch.Close();
    m_kept.Close();
    m_strKept.clear();
    m_bKeptValid = false;
    m_entered.clear();
}

void BatchFolder::ForgetNames() {
    names.Reset(false);
    // A run keeps every batch folder it plans: none of them keeps a descriptor past its turn.
    m_held.Close();
    m_kept.clear();
    m_lastKept = nullptr;
    m_lastKeptSource = nullptr;
}

uint64_t BatchRuleWalk::SizeOf(size_t index) {
    uint64_t nSize = 0;
    fsvc::GetFileSize(m_files[index], nSize);
    return nSize;
}

void DiscFolders::Count(const CString& source, size_t nKeepFrom, uint64_t& nAll,
                        uint64_t& nNew) const {
    nAll = 0;
    nNew = 0;
    if (nKeepFrom == 0) return;
    // The folders are added with every folder above them, so the deepest one held ends the count
    // of the new ones.
    bool bFound = false;
    for (size_t end = source.rfind(kPathSeparator); end != CString::npos && end >= nKeepFrom;
         end = end == 0 ? CString::npos : source.rfind(kPathSeparator, end - 1)) {
        ++nAll;
        if (!bFound && m_folders.count(source.substr(nKeepFrom, end - nKeepFrom)) != 0) {
            bFound = true;
        }
        if (!bFound) ++nNew;
    }
}

void DiscFolders::Add(const CString& source, size_t nKeepFrom) {
    if (nKeepFrom == 0) return;
    for (size_t end = source.rfind(kPathSeparator); end != CString::npos && end >= nKeepFrom;
         end = end == 0 ? CString::npos : source.rfind(kPathSeparator, end - 1)) {
        if (!m_folders.insert(source.substr(nKeepFrom, end - nKeepFrom)).second) return;
    }
}

void BatchRuleWalk::CountedSizes(size_t index, uint64_t nFileSize, const BatchLimits& limits,
                                 uint64_t& nHere, uint64_t& nFresh) const {
    nHere = nFresh = limits.bMedia ? MediaCountedSize(nFileSize) : nFileSize;
    if (!limits.bMedia || limits.nKeepFrom == 0) return;
    uint64_t nAll = 0;
    uint64_t nNew = 0;
    m_discFolders.Count(m_files[index], limits.nKeepFrom, nAll, nNew);
    nHere = MediaWithFolders(nHere, nNew);
    nFresh = MediaWithFolders(nFresh, nAll);
}

bool BatchRuleWalk::Walk(const BatchLimits& limits, int& nBatch) {
    if (limits.bPack) return WalkPacked(limits, nBatch);
    const size_t nFileCount = m_files.size();
    uint64_t nBatchBytes = 0;
    uint64_t nFilesHere = 0;
    m_discFolders.Clear();
    // A batch folder that exists already is used as it is: created or not, it is the folder that
    // is listed next.
    BatchFolder* folder = &OpenFolder(nBatch);
    // A folder is still empty for the rule while no file of this run has been planned into it,
    // whether or not a copy into it has succeeded: the plan never waits on a copy. What the
    // folder held before the run does not count; a folder that cannot be used is never empty.
    bool bPlannedHere = false;
    for (size_t index = 0; index < nFileCount; ++index) {
        if (m_stop.IsRaised()) return false;
        const uint64_t nFileSize = SizeOf(index);
        uint64_t nSize = 0;   // counted into the current folder
        uint64_t nFresh = 0;  // counted into a new one
        CountedSizes(index, nFileSize, limits, nSize, nFresh);
        if (limits.bMedia && nFresh > limits.nBytes) {
            // No disc holds it: a folder that took it could not be burnt.
            if (!LeaveOutTooLarge(index, nFileSize)) return false;
            continue;
        }
        // A disc's folder must fit the disc, so the last file gets no exception there.
        const bool bLast = index + 1 == nFileCount && !limits.bMedia;
        const bool bStillEmpty = folder->bUsable && !bPlannedHere;
        BatchStep step = NextBatchStep(nBatchBytes, nSize, bLast, bStillEmpty, limits.nBytes);
        if (limits.nMaxFiles != 0 && nFilesHere >= limits.nMaxFiles && !step.bNewFolder) {
            step = BatchStep{true, nSize};
        }
        nBatchBytes = step.nBatchBytes;
        if (step.bNewFolder) {
            folder->ForgetNames();  // the closed folder's names are not needed again
            if (!CloseFolder()) return false;
            folder = &OpenFolder(++nBatch);
            bPlannedHere = false;
            nFilesHere = 0;
            // The file's folders are all new in the new folder.
            m_discFolders.Clear();
            nSize = nFresh;
            nBatchBytes = nFresh;
        }
        bPlannedHere = true;
        ++nFilesHere;
        if (limits.bMedia) m_discFolders.Add(m_files[index], limits.nKeepFrom);
        if (!Place(*folder, index, nSize)) return false;
    }
    // The last folder's names are not needed either: a folder of a million names gives them back
    // before its copies end and it is listed.
    folder->ForgetNames();
    return !m_stop.IsRaised();
}

bool BatchRuleWalk::Place(BatchFolder& folder, size_t index, uint64_t nSize) {
    // The name is the plan's, so a copy that fails keeps it as well as its place: a later file of
    // the same name is named as in a run where that copy succeeded. A folder that cannot be
    // written takes no copy, and its names stay free.
    const CString& strSource = m_files[index];
    KeptFolder* kept = folder.KeptFolderOf(index);
    FolderInRun& into = kept ? static_cast<FolderInRun&>(*kept) : folder;
    CString strName = into.names.FreeName(ListableName(BareName(strSource)));
    if (into.bUsable) into.names.Add(strName, index);
    if (kept) strName = kept->strRelative + kPathSeparator + strName;
    // The one place that tells whether a copy is renamed: everything after the walk is told.
    const bool bRenamed = !IsOwnNameOf(strSource, strName, folder.nKeepFrom);
    if (!into.bUsable && folder.bUsable) {
        return AddUnwritable(index, nSize, strName, bRenamed, into.nUnusableError);
    }
    return AddFile(index, nSize, strName, bRenamed);
}

bool BatchRuleWalk::WalkPacked(const BatchLimits& limits, int& nBatch) {
    const size_t nFileCount = m_files.size();
    // The counted sizes of the files placed, in list order. A file too large for the disc is
    // left out before packing, as the list-order walk leaves it out; only then does `kept` map a
    // placed file to its index in the list.
    std::vector<uint64_t> sizes;
    sizes.reserve(nFileCount);
    std::vector<size_t> kept;
    bool bLeftOut = false;
    for (size_t index = 0; index < nFileCount; ++index) {
        if ((index & 1023) == 0 && m_stop.IsRaised()) return false;
        const uint64_t nFileSize = SizeOf(index);
        // Packing decides a file's folder after every size is read: each file counts all of its
        // kept folders, as if it were the first of them in its batch folder, which never
        // undercounts a disc.
        uint64_t nSize = 0;
        uint64_t nHere = 0;
        CountedSizes(index, nFileSize, limits, nHere, nSize);
        if (limits.bMedia && nSize > limits.nBytes) {
            if (!bLeftOut) {
                bLeftOut = true;
                kept.resize(index);
                std::iota(kept.begin(), kept.end(), size_t{0});
            }
            if (!LeaveOutTooLarge(index, nFileSize)) return false;
            continue;
        }
        if (bLeftOut) kept.push_back(index);
        sizes.push_back(nSize);
    }
    if (m_stop.IsRaised()) return false;
    int nFolders = 0;
    // The placed files grouped by folder, list order kept inside each (a counting sort): folder f
    // holds order[first[f - 1]] up to before order[first[f]].
    std::vector<size_t> order(sizes.size());
    std::vector<size_t> first;
    {
        FolderPlan plan = PackFewestFolders(sizes, limits.nBytes, limits.nMaxFiles);
        nFolders = plan.nFolders;
        OnPacked(sizes, limits, nFolders);
        first.assign(static_cast<size_t>(nFolders) + 1, 0);
        for (const int f : plan.folderOf) ++first[static_cast<size_t>(f)];
        for (size_t f = 1; f < first.size(); ++f) first[f] += first[f - 1];
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (size_t pos = 0; pos < sizes.size(); ++pos) {
            order[next[static_cast<size_t>(plan.folderOf[pos]) - 1]++] = pos;
        }
    }
    // The first folder is opened even for no file, as the list-order walk opens it.
    BatchFolder* folder = &OpenFolder(nBatch);
    for (int f = 1; f <= nFolders; ++f) {
        if (f > 1) {
            folder->ForgetNames();
            if (!CloseFolder()) return false;
            folder = &OpenFolder(++nBatch);
        }
        const size_t end = first[static_cast<size_t>(f)];
        for (size_t k = first[static_cast<size_t>(f) - 1]; k < end; ++k) {
            if (m_stop.IsRaised()) return false;
            const size_t pos = order[k];
            if (!Place(*folder, bLeftOut ? kept[pos] : pos, sizes[pos])) return false;
        }
    }
    folder->ForgetNames();
    return !m_stop.IsRaised();
}
