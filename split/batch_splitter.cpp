#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file_system.h"
#include "split/batch_plan.h"
#include "split/batch_rule.h"
#include "split/split_job.h"
#include "split/target_sources.h"

namespace {

CString BareName(const CString& path) {
    const size_t separator = path.rfind(kPathSeparator);
    return separator == CString::npos ? path : path.substr(separator + 1);
}

// The names this run has copied into the current batch folder, so that a second source file with
// the same bare name gets a name of its own instead of replacing the first.
//
// A batch folder of tiny files can take a million names, so the names are not copied: a name that
// is its source's bare name is kept as the source's index in g_vecFiles, and only the names made
// up here ("stem (k).ext") are kept as text. The table is open addressing over 8-byte slots (part
// of the name's hash and the reference), at most half full.
class BatchNames {
  public:
    // Empties the table for a folder whose file system compares names ignoring case or not.
    void Reset(bool ignoreCase) {
        std::vector<Slot>().swap(m_slots);  // the memory goes too, not only the names
        std::vector<CString>().swap(m_made);
        std::unordered_map<CString, long long>().swap(m_nextNumber);
        m_count = 0;
        m_ignoreCase = ignoreCase;
    }

    // The name to copy `name` under: itself when this run has not used it in this folder yet,
    // else the first free "stem (k).ext" from k = 2 on, the stem cut short where the whole would
    // be longer than a name may be.
    CString FreeName(const CString& name) {
        // A source named as the program's own files are named takes a clash name: a copy under
        // a temporary name would be taken for a leftover, and one under the lock's name for it.
        if (!Used(name) && !fsvc::IsReservedName(name)) return name;
        size_t dot = name.rfind(_T('.'));
        if (dot == 0 || dot == CString::npos) dot = name.size();
        CString stem = name.substr(0, dot);
        CString extension = name.substr(dot);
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

    // Records `name` as used; `source` is the index in g_vecFiles of the file copied under it, or
    // of the source file that has that name in this folder already.
    void Add(const CString& name, size_t source) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        uint32_t ref;
        if (name.size() == BareLength(source) &&
            g_vecFiles[source].compare(g_vecFiles[source].size() - name.size(), name.size(),
                                       name) == 0) {
            ref = static_cast<uint32_t>(source);
        } else {
            ref = kMadeBit | static_cast<uint32_t>(m_made.size());
            m_made.push_back(name);
        }
        Insert(Hash(fsvc::NameKey(name, m_ignoreCase)), ref);
        ++m_count;
    }

  private:
    struct Slot {
        uint32_t hash;
        uint32_t ref;  // kEmpty, an index in g_vecFiles, or kMadeBit + an index in m_made
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;
    static constexpr uint32_t kMadeBit = 0x80000000;

    static uint32_t Hash(const CString& key) {
        const uint64_t h = std::hash<CString>{}(key);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    static size_t BareLength(size_t source) {
        const CString& path = g_vecFiles[source];
        const size_t separator = path.rfind(kPathSeparator);
        return separator == CString::npos ? path.size() : path.size() - separator - 1;
    }

    // stem + number + extension, with the stem (then, for a very long extension, the extension)
    // cut between two characters so that the whole fits in a name.
    static CString Shortened(const CString& stem, const CString& number, const CString& extension) {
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

    CString NameOf(uint32_t ref) const {
        return (ref & kMadeBit) ? m_made[ref & ~kMadeBit] : BareName(g_vecFiles[ref]);
    }

    bool Used(const CString& name) const {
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

    void Insert(uint32_t hash, uint32_t ref) {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i].ref != kEmpty) i = (i + 1) & mask;
        m_slots[i] = Slot{hash, ref};
    }

    void Grow() {
        const std::vector<Slot> old = std::exchange(
            m_slots, std::vector<Slot>(m_slots.empty() ? 16 : m_slots.size() * 2, Slot{0, kEmpty}));
        for (const Slot& slot : old) {
            if (slot.ref != kEmpty) Insert(slot.hash, slot.ref);
        }
    }

    std::vector<Slot> m_slots;
    std::vector<CString> m_made;
    std::unordered_map<CString, long long> m_nextNumber;
    size_t m_count = 0;
    bool m_ignoreCase = false;
};

// Removes the temporary files in a folder of the target; `sources`, when given, are the indices
// of the run's source files that lie in it, which stay.
void RemoveStaleTemporaries(const CString& strFolder, const std::vector<size_t>* sources) {
    std::vector<CString> entries;
    if (!fsvc::ListFolder(strFolder, entries)) return;
    for (const CString& name : entries) {
        if (!fsvc::IsTemporaryName(name)) continue;
        // Only this run writes into the target, so a temporary name there is a leftover of a run
        // that was killed; unless the run is copying that very file.
        bool isSource = false;
        if (sources) {
            for (const size_t index : *sources) {
                isSource = isSource || BareName(g_vecFiles[index]) == name;
            }
        }
        if (!isSource) fsvc::RemoveFile(strFolder + kPathSeparator + name);
    }
}

// A copy's name in its batch folder may hold no CR or LF: file.txt puts one name on each line,
// and such a name would read back as several. Each becomes "_".
CString ListableName(CString name) {
    for (TCHAR& c : name) {
        if (c == _T('\r') || c == _T('\n')) c = _T('_');
    }
    return name;
}

// The batch folder that copies go into now: its path and name, whether the run may write into it,
// and the names this run has used in it.
struct BatchFolder {
    CString strPath;
    CString strName;
    // A real folder inside the target. A link (or junction) of a batch folder's name is never
    // written through; copies meant for it fail with `nUnusableError` as their cause.
    bool bUsable = false;
    int nUnusableError = 0;
    BatchNames names;
    // Copies this run has made into the folder. A folder holding none is still empty for the
    // batch rule, so that a second run over the same target splits as the first did.
    int nCopiedHere = 0;

    // Makes the folder data<nBatch> under the target, or takes the one there, and gets it ready:
    // how its file system compares names, the run's own sources that lie in it (never replaced),
    // and no temporary file left by an earlier run that was killed.
    void Open(const CString& strDesPath, int nBatch) {
        strName = BatchFolderName(nBatch);
        strPath = BatchFolderPath(strDesPath, nBatch);
        const bool created = fsvc::CreateFolder(strPath);
        nCopiedHere = 0;
        bUsable = created || fsvc::IsRealFolder(strPath);
        nUnusableError = bUsable ? 0 : fsvc::LastError();
        names.Reset(bUsable && fsvc::FolderIgnoresCase(strPath));
        if (!bUsable || created) return;
        fsvc::FolderId id;
        const std::vector<size_t>* sources = nullptr;
        if (fsvc::GetFolderId(strPath, id)) sources = &g_targetSources.In(id);
        if (sources) {
            for (const size_t index : *sources) names.Add(BareName(g_vecFiles[index]), index);
        }
        RemoveStaleTemporaries(strPath, sources);
    }

    // What Open would make of the folder, found out without writing anything: a folder that is
    // not there yet would be created, one there is used only when it is a real folder, and names
    // compare as in the folder, or, for one to be made, as in the target that would hold it.
    void Look(const CString& strDesPath, int nBatch) {
        strName = BatchFolderName(nBatch);
        strPath = BatchFolderPath(strDesPath, nBatch);
        nCopiedHere = 0;
        const bool exists = fsvc::IsRealFolder(strPath);
        const bool absent = !exists && fsvc::IsNotFoundError(fsvc::LastError());
        bUsable = exists || absent;
        nUnusableError = bUsable ? 0 : fsvc::LastError();
        names.Reset(bUsable && fsvc::FolderIgnoresCaseReadOnly(exists ? strPath : strDesPath));
        if (!exists) return;
        fsvc::FolderId id;
        if (!fsvc::GetFolderId(strPath, id)) return;
        for (const size_t index : g_targetSources.In(id)) {
            names.Add(BareName(g_vecFiles[index]), index);
        }
    }
};

// The batch rule applied to g_vecFiles in list order: which batch folder each file goes into,
// and when the next folder opens. The split and its plan both walk it, so that a plan and a split
// of the same tree never disagree.
class BatchRuleWalk {
  public:
    virtual ~BatchRuleWalk() = default;
    // Batch folder data<nBatch> becomes the current one; gives whether files can go into it.
    virtual bool OpenFolder(int nBatch) = 0;
    // Whether the current folder holds no copy of this run yet (for the split, maybe after
    // waiting for its first copy to end).
    virtual bool FolderStillEmpty() = 0;
    // The current folder takes no more files; false when a stop ended the run.
    virtual bool CloseFolder() = 0;
    // The file g_vecFiles[index], of `nSize` bytes by the rule's count, goes into the current
    // folder; false when a stop ended the run.
    virtual bool AddFile(size_t index, uint64_t nSize) = 0;
    // The size the rule counts for g_vecFiles[index]: read from the file now, unless a walk has
    // read them all ahead. The copy reads its file to the end, so a file that grows after this
    // is copied whole all the same.
    virtual uint64_t SizeOf(size_t index) {
        uint64_t nSize = 0;
        fsvc::GetFileSize(g_vecFiles[index], nSize);
        return nSize;
    }

    // Walks every file; false when a stop ended the walk. The last folder is left open.
    bool Walk(uint64_t nLimit) {
        const size_t nFileCount = g_vecFiles.size();
        uint64_t nBatchBytes = 0;
        // A batch folder that exists already is used as it is: created or not, it is the folder
        // that is listed next.
        bool bUsable = OpenFolder(g_nBatch);
        for (size_t index = 0; index < nFileCount; ++index) {
            if (g_stopFlag.IsRaised()) return false;
            const uint64_t nSize = SizeOf(index);

            const bool bLast = index + 1 == nFileCount;
            // Only a file that does not fit asks whether the folder is still empty, which may
            // wait for the folder's first copy to end.
            const bool bStillEmpty =
                nBatchBytes + nSize > nLimit && !bLast && bUsable && FolderStillEmpty();
            const BatchStep step = NextBatchStep(nBatchBytes, nSize, bLast, bStillEmpty, nLimit);
            nBatchBytes = step.nBatchBytes;
            if (step.bNewFolder) {
                if (!CloseFolder()) return false;
                bUsable = OpenFolder(++g_nBatch);
            }
            if (!AddFile(index, nSize)) return false;
        }
        return !g_stopFlag.IsRaised();
    }
};

// The name a source file's copy takes in `folder`: its bare name with CR and LF made "_", or the
// clash rule's next free form of it.
CString CopyName(BatchFolder& folder, size_t index, CString& strOwnName, CString& strListable) {
    strOwnName = BareName(g_vecFiles[index]);
    strListable = ListableName(strOwnName);
    return folder.names.FreeName(strListable);
}

// How many planned files the planner hands to the copy threads at a time: a few milliseconds of
// small copies, so that handing over costs little and no copy thread waits long for work.
constexpr size_t kHandOverEvery = 64;

// One batch folder of the plan: opened by the planner, which adds its files in list order, and
// copied and then listed by one copy thread, which alone creates files in it.
struct PlannedBatch {
    BatchFolder folder;
    // Shared with the planner, under the stop flag's lock. A batch folder can take a million files:
    // only the files between the planner and the copy thread are held.
    std::vector<size_t> handed;  // handed over and not yet taken: indices in g_vecFiles, in order
    size_t nHanded = 0;          // files handed over in all
    bool bClosed = false;        // the planner adds no more files
    size_t nEnded = 0;           // files whose copy has ended, copied or failed
    bool bAnyCopied = false;     // one of them was copied
    // The planner's own: files planned and not yet handed over.
    std::vector<size_t> pending;
    // The copy thread's own: the planner has been told of a copy into the folder.
    bool bCopiedHere = false;
    bool bListed = false;
    DirNotes record;
};

// The batch plan on its way from the planner to the copy threads. The planner opens the batch
// folders in order and adds each file to one; a copy thread takes the oldest batch no thread has
// taken, copies its files in their order as they come, and lists the folder once it is closed and
// copied. The stop flag's lock guards the shared state, so a stop wakes every waiting thread.
class CopyPlan {
  public:
    PlannedBatch& Open(const CString& strDesPath, int nBatch) {
        auto batch = std::make_unique<PlannedBatch>();
        batch->folder.Open(strDesPath, nBatch);
        PlannedBatch& opened = *batch;
        g_stopFlag.Notify([&] { m_batches.push_back(std::move(batch)); });
        return opened;
    }

    void Add(PlannedBatch& batch, size_t index) {
        batch.pending.push_back(index);
        if (batch.pending.size() >= kHandOverEvery) HandOver(batch);
    }

    void Close(PlannedBatch& batch) {
        g_stopFlag.Notify([&] {
            MovePending(batch);
            batch.bClosed = true;
        });
    }

    // The batch the planner opened last.
    PlannedBatch& Last() { return *m_batches.back(); }

    // No batch follows the ones opened.
    void End() {
        g_stopFlag.Notify([&] { m_bEnded = true; });
    }

    // Whether no copy of this run has reached the batch's folder: a folder counts as empty for
    // the batch rule until one has. Waits until its copies tell (one copied, or all failed).
    bool NoCopyYet(PlannedBatch& batch) {
        HandOver(batch);
        bool bEmpty = false;
        g_stopFlag.WaitUntil([&] {
            bEmpty = !batch.bAnyCopied;
            return batch.bAnyCopied || batch.nEnded == batch.nHanded;
        });
        return bEmpty;
    }

    // The next batch for a copy thread; null once the plan has ended and every batch is taken, or
    // on a stop.
    PlannedBatch* TakeBatch() {
        PlannedBatch* taken = nullptr;
        g_stopFlag.WaitUntil([&] { return m_nTaken < m_batches.size() || m_bEnded; });
        g_stopFlag.RunUnlessRaised([&] {
            if (m_nTaken < m_batches.size()) taken = m_batches[m_nTaken++].get();
        });
        return taken;
    }

    // The batch's files handed over since the last call, waiting for some; false once the batch
    // is closed and every file taken, or on a stop.
    bool TakeFiles(PlannedBatch& batch, std::vector<size_t>& files) {
        files.clear();
        g_stopFlag.WaitUntil([&] { return !batch.handed.empty() || batch.bClosed; });
        g_stopFlag.RunUnlessRaised([&] { files.swap(batch.handed); });
        return !files.empty();
    }

    // Tells the planner of a copy that ended, until it has heard of one copied: all it asks of
    // the folder is whether one was.
    void Ended(PlannedBatch& batch, bool bCopied) {
        if (batch.bCopiedHere) return;
        batch.bCopiedHere = bCopied;
        g_stopFlag.Notify([&] {
            ++batch.nEnded;
            batch.bAnyCopied = bCopied;
        });
    }

    // The listings of the batches, in batch order, once every copy thread has ended.
    void AppendRecords() {
        for (const auto& batch : m_batches) {
            if (batch->bListed) g_vecNotes.push_back(std::move(batch->record));
        }
    }

    // Hands the batch's planned files over to its copy thread. The planner does so in runs of
    // kHandOverEvery, and whenever it closes a batch or waits, so that each file costs no lock of
    // its own.
    void HandOver(PlannedBatch& batch) {
        if (!batch.pending.empty()) g_stopFlag.Notify([&] { MovePending(batch); });
    }

  private:
    static void MovePending(PlannedBatch& batch) {
        batch.handed.insert(batch.handed.end(), batch.pending.begin(), batch.pending.end());
        batch.nHanded += batch.pending.size();
        batch.pending.clear();
    }

    // Pointers stay valid while more are added.
    std::vector<std::unique_ptr<PlannedBatch>> m_batches;
    size_t m_nTaken = 0;
    bool m_bEnded = false;
};

// Puts the copy of `source` at strDesFile the run's way: a resumed run takes the copy an earlier
// run left there when it still matches its source; --link makes a hard link where one can be
// made; everything else is copied. kCopied means the name holds a whole copy of the source.
fsvc::CopyResult PlaceCopy(fsvc::CopySource& source, const CString& strDesFile) {
    if (g_folders.bResume && fsvc::SameSizeAndTime(source, strDesFile)) {
        ++g_counters.nAlreadyThere;
        return fsvc::CopyResult::kCopied;
    }
    if (g_folders.bLink) {
        if (fsvc::LinkFileAtomic(source, strDesFile) == fsvc::LinkResult::kLinked) {
            ++g_counters.nLinked;
            return fsvc::CopyResult::kCopied;
        }
        // Another file system, or one without hard links: the file is copied as usual.
        const fsvc::CopyResult result =
            fsvc::CopyFileAtomic(source, strDesFile, g_stopFlag, &g_counters.nBytesCopied);
        if (result == fsvc::CopyResult::kCopied) ++g_counters.nNotLinked;
        return result;
    }
    return fsvc::CopyFileAtomic(source, strDesFile, g_stopFlag, &g_counters.nBytesCopied);
}

// Copies the file g_vecFiles[index] into the batch's folder, under the first name free there by
// the clash rule, and reports how it went; false when a stop ended it.
bool CopyOne(PlannedBatch& batch, size_t index, CopyPlan& plan, uint64_t nFileCount) {
    BatchFolder& folder = batch.folder;
    const CString& strSource = g_vecFiles[index];
    fsvc::CopySource source(strSource);
    CString strOwnName;
    CString strListable;
    const CString strDesFile = CopyName(folder, index, strOwnName, strListable);
    fsvc::CopyResult result = fsvc::CopyResult::kFailed;
    int nError = folder.nUnusableError;
    if (folder.bUsable) {
        if (g_stopFlag.IsRaised()) return false;
        result = PlaceCopy(source, folder.strPath + kPathSeparator + strDesFile);
        nError = fsvc::LastError();
    }
    switch (result) {
        case fsvc::CopyResult::kStopped:
            return false;
        case fsvc::CopyResult::kCopied:
            folder.names.Add(strDesFile, index);
            ++g_counters.nFilesCopied;
            if (strListable != strOwnName) ReportRenamed(strSource, strDesFile);
            break;
        case fsvc::CopyResult::kFailed:
            ++g_counters.nFailures;
            ReportErrorBox(FailureKind::kCopy, strSource, strSource, _T("文件拆分失败"), nError);
            break;
    }
    plan.Ended(batch, result == fsvc::CopyResult::kCopied);
    ReportFileDone(nFileCount);
    return true;
}

// The planner's own copy, where no copy thread runs: copies the files it has planned into the
// batch so far; false on a stop.
bool CopyPlanned(PlannedBatch& batch, CopyPlan& plan, uint64_t nFileCount) {
    plan.HandOver(batch);
    std::vector<size_t> files;
    plan.TakeFiles(batch, files);
    for (const size_t index : files) {
        if (g_stopFlag.IsRaised() || !CopyOne(batch, index, plan, nFileCount)) return false;
    }
    return true;
}

// Lists a batch folder whose copies have all ended, and lets go of what only its copies needed.
void ListBatch(PlannedBatch& batch) {
    batch.folder.names.Reset(false);
    batch.bListed = ListBatchFolder(batch.folder.strPath, batch.folder.strName, batch.record);
}

// A copy thread: takes whole batch folders one after the other, copies their files in list order
// and lists each folder after its last copy.
void CopyThread(CopyPlan& plan, uint64_t nFileCount) {
    std::vector<size_t> files;
    while (PlannedBatch* batch = plan.TakeBatch()) {
        while (plan.TakeFiles(*batch, files)) {
            for (const size_t index : files) {
                WaitWhileErrorBoxShown();
                if (g_stopFlag.IsRaised() || !CopyOne(*batch, index, plan, nFileCount)) break;
            }
            if (g_stopFlag.IsRaised()) break;
        }
        if (g_stopFlag.IsRaised()) break;
        ListBatch(*batch);
    }
    fsvc::ForgetOpenFolders();
}

// Threads that copy a run's files; joins them when it goes out of scope, so that no copy thread
// outlives the step, whichever way it ends.
class CopyThreads {
  public:
    // Starts up to `nThreads`; fewer where the system refuses more.
    CopyThreads(int nThreads, CopyPlan& plan, uint64_t nFileCount) {
        for (int i = 0; i < nThreads; ++i) {
            try {
                m_threads.emplace_back([&plan, nFileCount] { CopyThread(plan, nFileCount); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~CopyThreads() { Join(); }
    CopyThreads(const CopyThreads&) = delete;
    CopyThreads& operator=(const CopyThreads&) = delete;

    int Count() const { return static_cast<int>(m_threads.size()); }

    void Join() {
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }

  private:
    std::vector<std::thread> m_threads;
};

std::atomic<int> g_nDefaultThreadsForTesting{0};

}  // namespace

void SetDefaultCopyThreadsForTesting(int nThreads) { g_nDefaultThreadsForTesting = nThreads; }

int DefaultCopyThreads(const CString& strSrcPath, const CString& strDesPath) {
    if (const int nThreads = g_nDefaultThreadsForTesting.load()) return nThreads;
    if (fsvc::OnRotatingDisk(strSrcPath) || fsvc::OnRotatingDisk(strDesPath)) return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxCopyThreads)));
}

namespace {

// The split's walk of the batch rule: opens each batch folder in the target and hands its files
// to the copy threads, or, with none, copies each file as it is planned.
class SplitWalk : public BatchRuleWalk {
  public:
    SplitWalk(const CString& strDesPath, CopyPlan& plan, bool bInline, uint64_t nFiles)
        : m_strDesPath(strDesPath), m_plan(plan), m_bInline(bInline), m_nFiles(nFiles) {}

    bool OpenFolder(int nBatch) override {
        m_batch = &m_plan.Open(m_strDesPath, nBatch);
        return m_batch->folder.bUsable;
    }
    bool FolderStillEmpty() override { return m_plan.NoCopyYet(*m_batch); }
    bool CloseFolder() override {
        m_plan.Close(*m_batch);
        if (m_bInline) ListBatch(*m_batch);
        return !g_stopFlag.IsRaised();
    }
    bool AddFile(size_t index, uint64_t) override {
        m_plan.Add(*m_batch, index);
        return !m_bInline || CopyPlanned(*m_batch, m_plan, m_nFiles);
    }

  private:
    const CString& m_strDesPath;
    CopyPlan& m_plan;
    const bool m_bInline;
    const uint64_t m_nFiles;
    PlannedBatch* m_batch = nullptr;
};

// The plan's walk of the batch rule: looks at each batch folder without writing, and names each
// file's copy as the split would when every copy succeeds.
class PlanWalk : public BatchRuleWalk {
  public:
    PlanWalk(const CString& strDesPath, CPlanReceiver& receiver, const std::vector<uint64_t>& sizes)
        : m_strDesPath(strDesPath), m_receiver(receiver), m_sizes(sizes) {}

    uint64_t SizeOf(size_t index) override { return m_sizes[index]; }

    bool OpenFolder(int nBatch) override {
        m_folder.Look(m_strDesPath, nBatch);
        m_nBatch = nBatch;
        m_bEmpty = true;
        m_receiver.OnBatch(nBatch, m_folder.bUsable);
        return m_folder.bUsable;
    }
    bool FolderStillEmpty() override { return m_bEmpty; }
    bool CloseFolder() override { return !g_stopFlag.IsRaised(); }
    bool AddFile(size_t index, uint64_t nSize) override {
        PlannedCopy copy;
        CString strOwnName;
        CString strListable;
        copy.nIndex = index;
        copy.nBatch = m_nBatch;
        copy.strName = CopyName(m_folder, index, strOwnName, strListable);
        copy.nSize = nSize;
        // A folder that cannot be written takes no copy: its names stay free, as its failed
        // copies leave them in the split.
        if (m_folder.bUsable) {
            m_folder.names.Add(copy.strName, index);
            m_bEmpty = false;
        }
        m_receiver.OnFile(copy);
        return true;
    }

  private:
    const CString& m_strDesPath;
    CPlanReceiver& m_receiver;
    const std::vector<uint64_t>& m_sizes;
    BatchFolder m_folder;
    int m_nBatch = 0;
    bool m_bEmpty = true;
};

}  // namespace

namespace {

// Reads the size of every collected file into `sizes`, as GetFileSize gives it (0 where it cannot
// be read). A plan does little else per file, and look-ups of different files wait on nothing
// shared, so the cores share them: each thread takes a run of neighbouring files, which lie in
// few folders. Stops early on a stop.
void ReadSizes(std::vector<uint64_t>& sizes) {
    constexpr size_t kFewestPerThread = 4096;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t nThreads =
        std::min<size_t>(std::min(cores, 4u), std::max<size_t>(1, sizes.size() / kFewestPerThread));
    const auto readRun = [&sizes](size_t first, size_t end) {
        for (size_t index = first; index < end; ++index) {
            if ((index & 1023) == 0 && g_stopFlag.IsRaised()) break;
            fsvc::GetFileSize(g_vecFiles[index], sizes[index]);
        }
        fsvc::ForgetOpenFolders();
    };
    const size_t perThread = (sizes.size() + nThreads - 1) / nThreads;
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < nThreads; ++k) {
        const size_t first = std::min(sizes.size(), k * perThread);
        const size_t end = std::min(sizes.size(), first + perThread);
        try {
            helpers.emplace_back(readRun, first, end);
        } catch (const std::system_error&) {
            readRun(first, end);
        }
    }
    readRun(0, std::min(sizes.size(), perThread));
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

bool PlanFiles(const CString& strDesPath, CPlanReceiver& receiver) {
    struct ForgetFolders {
        ~ForgetFolders() { fsvc::ForgetOpenFolders(); }
    } forgetFolders;
    if (g_stopFlag.IsRaised()) return false;
    std::vector<uint64_t> sizes(g_vecFiles.size());
    ReadSizes(sizes);
    PlanWalk walk(strDesPath, receiver, sizes);
    return walk.Walk(g_folders.nBatchLimit);
}

void SplitFiles(CString strSrcPath, CString strDesPath) {
    // The copies keep their folders open from one file to the next; not past this step.
    struct ForgetFolders {
        ~ForgetFolders() { fsvc::ForgetOpenFolders(); }
    } forgetFolders;
    if (g_stopFlag.IsRaised()) return;  // stopped while collecting: not even data1 is made
    const int nFileCount = static_cast<int>(g_vecFiles.size());
    ReportRange(nFileCount);

    // A killed run may have left the manifest's temporary file beside file.txt.
    fsvc::FolderId targetId;
    RemoveStaleTemporaries(strDesPath, fsvc::GetFolderId(strDesPath, targetId)
                                           ? &g_targetSources.In(targetId)
                                           : nullptr);

    // One thread plans (this one) and the copy threads copy, each into batch folders of its own,
    // since creating files in one folder takes turns on that folder's lock while different
    // folders do not. With one copy thread this thread copies each file as it plans it.
    const int nThreads = g_folders.nCopyThreads > 0
                             ? std::min(g_folders.nCopyThreads, kMostCopyThreads)
                             : DefaultCopyThreads(strSrcPath, strDesPath);
    const uint64_t nFiles = static_cast<uint64_t>(nFileCount);
    CopyPlan plan;
    CopyThreads threads(nThreads > 1 ? nThreads : 0, plan, nFiles);
    // Where no copy thread could be started, this thread copies, as with one.
    const bool bInline = threads.Count() == 0;
    g_counters.nCopyThreads = bInline ? 1 : threads.Count();
    // The copy threads end with the plan, also when the planner leaves early on a stop.
    struct EndPlan {
        CopyPlan& plan;
        ~EndPlan() { plan.End(); }
    } endPlan{plan};

    SplitWalk walk(strDesPath, plan, bInline, nFiles);
    if (!walk.Walk(g_folders.nBatchLimit)) return;
    PlannedBatch& last = plan.Last();
    plan.Close(last);
    plan.End();
    if (bInline) ListBatch(last);
    threads.Join();
    if (g_stopFlag.IsRaised()) return;
    plan.AppendRecords();
    WriteFileList(strDesPath);
}
