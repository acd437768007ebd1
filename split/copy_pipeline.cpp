#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "split/batch_walk.h"
#include "split/split_job.h"
#include "split/target_sources.h"

namespace {

// How many planned files the planner hands to the copy threads at a time: a few milliseconds of
// small copies, so that handing over costs little and no copy thread waits long for work.
constexpr size_t kHandOverEvery = 64;

// Marks a handed-over index whose copy the walk renamed: it takes the next one of the batch's
// handed names, in order. Renamed copies are few, so the rest cost one index each.
constexpr size_t kRenamedBit = size_t(1) << (std::numeric_limits<size_t>::digits - 1);

// One batch folder of the plan: opened by the planner, which adds its files in list order with
// their names, and copied and then listed by one copy thread, which alone creates files in it.
struct PlannedBatch {
    PlannedBatch(const std::vector<CString>& files, const CTargetSources& inTarget,
                 size_t nKeepFrom)
        : folder(files, inTarget, nKeepFrom), maker(files, inTarget) {}

    // The planner's own, but for its path, its name, its usability and nKeepFrom, fixed once
    // looked at: the folders below it are the planner's alone.
    BatchFolder folder;
    // The copy thread's own: the folders it makes and holds for the batch's copies and listing.
    BatchMaker maker;
    // Shared with the copy thread, under the hand-over's lock. A batch folder can take a million
    // files: only the files between the planner and the copy thread are held.
    std::vector<size_t> handed;  // indices in the run's files, in order; kRenamedBit as above
    std::vector<CString> handedNames;
    bool bClosed = false;  // the planner adds no more files
    // The planner's own: files planned and not yet handed over.
    std::vector<size_t> pending;
    std::vector<CString> pendingNames;
    // The copy thread's own.
    bool bListed = false;
    DirNotes record;
};

// What SetCopyThreadEndHookForTesting and SetReadAheadHookForTesting set.
std::mutex g_threadEndHookMutex;
std::function<void(bool)> g_threadEndHook;
std::mutex g_readAheadHookMutex;
std::function<void(const CString&, size_t, uint64_t)> g_readAheadHook;

// The batch plan on its way from the planner to the copy threads. The planner opens the batch
// folders in order and adds each file to one; a copy thread takes the oldest batch no thread has
// taken, copies its files in their order as they come, and lists the folder once it is closed and
// copied. The hand-over has a lock of its own, which a stop wakes; the copy threads tell the
// planner nothing, so the plan never waits on a copy.
class CopyPlan {
  public:
    // `nKeepFrom` is BatchLimits::nKeepFrom; `target` the held target; both the run and the
    // target outlive the plan.
    CopyPlan(CSplitRun& run, size_t nKeepFrom, const fsvc::HeldFolder& target)
        : m_run(run),
          m_wake(run.stopFlag),
          m_nKeepFrom(nKeepFrom),
          m_target(target),
          // A link reads nothing, a resumed run finds most files there already, a clone shares
          // the source's blocks: none of them gains from reading sources ahead.
          m_bReadAhead(!run.settings.bLink && !run.settings.bResume &&
                       !fsvc::CopiesClone(run.strSrcPath, run.strDesPath)) {}

    CSplitRun& SplitRun() const { return m_run; }

    // Whether copy threads read their sources ahead of their copies.
    bool ReadsAhead() const { return m_bReadAhead; }

    const fsvc::HeldFolder& Target() const { return m_target; }

    PlannedBatch& Open(int nBatch) {
        auto batch = std::make_unique<PlannedBatch>(m_run.files, m_run.targetSources, m_nKeepFrom);
        batch->folder.Look(m_target, nBatch, &m_caseProbe);
        PlannedBatch& opened = *batch;
        m_wake.Notify([&] { m_batches.push_back(std::move(batch)); });
        return opened;
    }

    // Adds the run's files[index] under `strName`, which only a renamed copy keeps.
    void Add(PlannedBatch& batch, size_t index, const CString& strName, bool bRenamed) {
        if (bRenamed) {
            batch.pending.push_back(index | kRenamedBit);
            batch.pendingNames.push_back(strName);
        } else {
            batch.pending.push_back(index);
        }
        if (batch.pending.size() >= kHandOverEvery) HandOver(batch);
    }

    void Close(PlannedBatch& batch) {
        m_wake.Notify([&] {
            MovePending(batch);
            batch.bClosed = true;
        });
    }

    // The batch the planner opened last.
    PlannedBatch& Last() { return *m_batches.back(); }

    // No batch follows the ones opened.
    void End() {
        m_wake.Notify([&] { m_bEnded = true; });
    }

    bool Ended() {
        std::lock_guard<std::mutex> lock(m_wake.Mutex());
        return m_bEnded;
    }

    // The next batch for a copy thread, taken in the same hold of the lock that finds it there;
    // null once the plan has ended and every batch is taken, or on a stop.
    PlannedBatch* TakeBatch() {
        std::unique_lock<std::mutex> lock(m_wake.Mutex());
        if (!m_wake.Wait(lock, [&] { return m_nTaken < m_batches.size() || m_bEnded; })) {
            return nullptr;
        }
        return m_nTaken < m_batches.size() ? m_batches[m_nTaken++].get() : nullptr;
    }

    // The batch's files handed over since the last call, with the names of the renamed ones,
    // waiting for some; false once the batch is closed and every file taken, or on a stop.
    bool TakeFiles(PlannedBatch& batch, std::vector<size_t>& files, std::vector<CString>& names) {
        files.clear();
        names.clear();
        std::unique_lock<std::mutex> lock(m_wake.Mutex());
        if (!m_wake.Wait(lock, [&] { return !batch.handed.empty() || batch.bClosed; })) {
            return false;
        }
        files.swap(batch.handed);
        names.swap(batch.handedNames);
        return !files.empty();
    }

    // The listings of the batches, in batch order, once every copy thread has ended.
    void AppendRecords() {
        for (const auto& batch : m_batches) {
            if (batch->bListed) m_run.notes.push_back(std::move(batch->record));
        }
    }

    // Hands the batch's planned files over to its copy thread. The planner does so in runs of
    // kHandOverEvery and when it closes a batch, so that each file costs no lock of its own.
    void HandOver(PlannedBatch& batch) {
        if (!batch.pending.empty()) m_wake.Notify([&] { MovePending(batch); });
    }

  private:
    static void MovePending(PlannedBatch& batch) {
        batch.handed.insert(batch.handed.end(), batch.pending.begin(), batch.pending.end());
        batch.handedNames.insert(batch.handedNames.end(),
                                 std::make_move_iterator(batch.pendingNames.begin()),
                                 std::make_move_iterator(batch.pendingNames.end()));
        batch.pending.clear();
        batch.pendingNames.clear();
    }

    CSplitRun& m_run;
    CStopWake m_wake;
    const size_t m_nKeepFrom;
    const fsvc::HeldFolder& m_target;
    const bool m_bReadAhead;
    TargetCaseProbe m_caseProbe;  // the planner's own
    // Pointers stay valid while more are added.
    std::vector<std::unique_ptr<PlannedBatch>> m_batches;
    size_t m_nTaken = 0;
    bool m_bEnded = false;
};

// Puts the copy of `source` at strDesFile the run's way: a resumed run takes the copy an earlier
// run left there when it still matches its source; --link makes a hard link where one can be
// made; everything else is copied. kCopied means the name holds a whole copy of the source.
// `folder` is the held folder the copy goes into and `strName` its bare name there.
fsvc::CopyResult PlaceCopy(CSplitRun& run, fsvc::CopySource& source, const fsvc::HeldFolder& folder,
                           const CString& strName) {
    if (run.settings.bResume && fsvc::SameSizeAndTime(source, folder, strName)) {
        ++run.counters.nAlreadyThere;
        return fsvc::CopyResult::kCopied;
    }
    if (run.settings.bLink) {
        if (fsvc::LinkFileAtomic(source, folder, strName) == fsvc::LinkResult::kLinked) {
            ++run.counters.nLinked;
            return fsvc::CopyResult::kCopied;
        }
        // Another file system, or one without hard links: the file is copied as usual.
        const fsvc::CopyResult result =
            fsvc::CopyFileAtomic(source, folder, strName, run.stopFlag, &run.counters.nBytesCopied);
        if (result == fsvc::CopyResult::kCopied) ++run.counters.nNotLinked;
        return result;
    }
    return fsvc::CopyFileAtomic(source, folder, strName, run.stopFlag, &run.counters.nBytesCopied);
}

// Counts and reports the failed copy of `strSource`, `nError` telling why and `at` where.
void ReportCopyFailed(CSplitRun& run, const CString& strSource, int nError, const FailedAt& at) {
    ++run.counters.nFailures;
    ReportErrorBox(run, FailureKind::kCopy, strSource, strSource, _T("文件拆分失败"), nError, at);
}

// Where the copy of `strSource` as `strBare` in the held folder `into` failed, from the side the
// copy tells.
FailedAt CopyFailedAt(const CString& strSource, const fsvc::HeldFolder& into,
                      const CString& strBare) {
    switch (fsvc::LastCopySide()) {
        case fsvc::CopySide::kSource:
            return FailedAt{FailedAt::Side::kSource, strSource};
        case fsvc::CopySide::kFolder:
            return FailedAt{FailedAt::Side::kBatchFolder, into.Path()};
        case fsvc::CopySide::kCopy:
            break;
    }
    return FailedAt{FailedAt::Side::kCopy, into.Path() + kPathSeparator + strBare};
}

// The sources of the files a copy thread has taken, opened in their order: each file opens once,
// up to kReadAheadFiles before its copy, and its first bytes are asked for as it opens. Without
// reading ahead (a link reads nothing; a resumed run reads only what is not there yet) each file
// opens just before its copy, as the window's only one.
class SourcesAhead {
  public:
    SourcesAhead(const std::vector<CString>& runFiles, const std::vector<size_t>& taken,
                 bool bReadAhead)
        : m_runFiles(runFiles), m_taken(taken), m_nMostOpen(bReadAhead ? kReadAheadFiles : 1) {
        std::lock_guard<std::mutex> lock(g_readAheadHookMutex);
        m_hook = g_readAheadHook;
    }
    SourcesAhead(const SourcesAhead&) = delete;
    SourcesAhead& operator=(const SourcesAhead&) = delete;

    // The source of the next taken file (opened now unless it was ahead), opening the files after
    // it while the window has room.
    fsvc::CopySource& Next() {
        if (m_nOpen == 0) Open();
        while (m_nBytesAsked < kReadAheadBytes && Open()) {
        }
        return *m_ring[m_first].source;
    }

    // Closes the source Next gave.
    void Done() {
        Slot& slot = m_ring[m_first];
        m_nBytesAsked -= slot.nAsked;
        slot.source.reset();
        m_first = (m_first + 1) % kReadAheadFiles;
        --m_nOpen;
    }

  private:
    struct Slot {
        std::optional<fsvc::CopySource> source;
        uint64_t nAsked = 0;
    };

    // Opens the next taken file not open yet, if any and if the window has a slot for it.
    bool Open() {
        if (m_nextToOpen == m_taken.size() || m_nOpen == m_nMostOpen) return false;
        Slot& slot = m_ring[(m_first + m_nOpen) % kReadAheadFiles];
        const CString& strPath = m_runFiles[m_taken[m_nextToOpen++] & ~kRenamedBit];
        slot.source.emplace(strPath);
        slot.nAsked = m_nMostOpen > 1 ? slot.source->ReadAhead(kReadAheadPerFile) : 0;
        m_nBytesAsked += slot.nAsked;
        ++m_nOpen;
        if (m_hook) m_hook(strPath, m_nOpen, m_nBytesAsked);
        return true;
    }

    const std::vector<CString>& m_runFiles;
    const std::vector<size_t>& m_taken;
    const size_t m_nMostOpen;
    std::function<void(const CString&, size_t, uint64_t)> m_hook;
    std::array<Slot, kReadAheadFiles> m_ring;
    size_t m_first = 0;  // the slot of the oldest open source
    size_t m_nOpen = 0;
    size_t m_nextToOpen = 0;  // in m_taken
    uint64_t m_nBytesAsked = 0;
};

// Copies the file run.files[index], read from `source`, into `folder` under the name the plan gave
// it (its own name, OwnName, unless `strMadeName` is given), and reports how it went; false when
// a stop ended it.
bool CopyOne(CSplitRun& run, PlannedBatch& batch, size_t index, fsvc::CopySource& source,
             const CString* strMadeName, uint64_t nFileCount) {
    const BatchFolder& folder = batch.folder;
    const CString& strSource = run.files[index];
    const CString strName = strMadeName ? *strMadeName : OwnName(strSource, folder.nKeepFrom);
    fsvc::CopyResult result = fsvc::CopyResult::kFailed;
    int nError = folder.nUnusableError;
    FailedAt at{FailedAt::Side::kBatchFolder, folder.strPath};
    if (folder.bUsable) {
        if (run.stopFlag.IsRaised()) return false;
        CString strBare;
        const fsvc::HeldFolder& into = batch.maker.FolderOf(strName, strBare);
        result = PlaceCopy(run, source, into, strBare);
        nError = fsvc::LastError();
        if (result == fsvc::CopyResult::kFailed) at = CopyFailedAt(strSource, into, strBare);
    }
    switch (result) {
        case fsvc::CopyResult::kStopped:
            return false;
        case fsvc::CopyResult::kCopied:
            ++run.counters.nFilesCopied;
            if (strMadeName && HasLineBreak(OwnName(strSource, folder.nKeepFrom))) {
                ReportRenamed(run, strSource, strName);
            }
            break;
        case fsvc::CopyResult::kFailed:
            ReportCopyFailed(run, strSource, nError, at);
            break;
    }
    ReportFileDone(run, nFileCount);
    return true;
}

// Copies the files the batch's copy thread has taken; false on a stop. `copyThread`: a copy
// thread stands still while another thread's error box is up, as a run on one thread does, and
// reads its sources ahead where the plan does (the planner copying inline one file at a time has
// none ahead).
bool CopyTaken(CopyPlan& plan, PlannedBatch& batch, const std::vector<size_t>& files,
               const std::vector<CString>& names, uint64_t nFileCount, bool copyThread) {
    CSplitRun& run = plan.SplitRun();
    SourcesAhead sources(run.files, files, copyThread && plan.ReadsAhead());
    size_t nextName = 0;
    for (const size_t item : files) {
        if (copyThread) WaitWhileErrorBoxShown(run);
        const CString* made = (item & kRenamedBit) ? &names[nextName++] : nullptr;
        if (run.stopFlag.IsRaised()) return false;
        const bool bGoOn =
            CopyOne(run, batch, item & ~kRenamedBit, sources.Next(), made, nFileCount);
        sources.Done();
        if (!bGoOn) return false;
    }
    return true;
}

// Makes the batch folder in the held target as its copies begin (the one there is taken). A name
// the plan found no real folder at is made nothing of: MakeFolderIn never follows a link, and its
// copies fail with the plan's cause.
void MakeBatch(CSplitRun& run, PlannedBatch& batch, const fsvc::HeldFolder& target) {
    RunFolderStepHook(FolderStep::kMakeBatchFolder, batch.folder.strPath);
    batch.maker.Make(target, batch.folder.strName);
    ++run.counters.nBatchesTaken;
}

// Lists a batch folder whose copies have all ended, and lets go of its folders.
void ListBatch(CSplitRun& run, PlannedBatch& batch, const fsvc::HeldFolder& target) {
    batch.bListed =
        RecordBatch(run, target, batch.maker.Batch(), batch.folder.strName, batch.record);
    batch.maker.Close();
}

// A copy thread: takes whole batch folders one after the other, copies their files in list order
// and lists each folder after its last copy. It ends only once the plan has ended and every batch
// is taken, or on a stop.
void CopyThread(CopyPlan& plan, uint64_t nFileCount) {
    std::vector<size_t> files;
    std::vector<CString> names;
    while (PlannedBatch* batch = plan.TakeBatch()) {
        // Made only now, by the thread that copies into it: a stopped run leaves at most one
        // empty batch folder per copy thread.
        MakeBatch(plan.SplitRun(), *batch, plan.Target());
        bool copied = true;
        while (copied && plan.TakeFiles(*batch, files, names)) {
            copied = CopyTaken(plan, *batch, files, names, nFileCount, true);
            // A planner far ahead hands over long runs; their room is not kept for the next.
            if (files.capacity() > kHandOverEvery * 64) std::vector<size_t>().swap(files);
        }
        if (plan.SplitRun().stopFlag.IsRaised()) {
            batch->maker.Close();
            break;
        }
        ListBatch(plan.SplitRun(), *batch, plan.Target());
    }
    fsvc::ForgetOpenFolders();
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> lock(g_threadEndHookMutex);
        hook = g_threadEndHook;
    }
    if (hook) hook(plan.Ended());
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

    int Started() const { return static_cast<int>(m_threads.size()); }

    void Join() {
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }

  private:
    std::vector<std::thread> m_threads;
};

// The split's walk of the batch rule: opens each batch folder in the target and hands its files
// to the copy threads, or, with none, copies each file as it is planned.
class SplitWalk : public BatchRuleWalk {
  public:
    SplitWalk(CopyPlan& plan, bool bInline, uint64_t nFiles)
        : BatchRuleWalk(plan.SplitRun().files, plan.SplitRun().stopFlag),
          m_plan(plan),
          m_bInline(bInline),
          m_nFiles(nFiles) {}

  protected:
    BatchFolder& OpenFolder(int nBatch) override {
        m_batch = &m_plan.Open(nBatch);
        // This thread copies: the folder is made now, just before its first copy.
        if (m_bInline) MakeBatch(m_plan.SplitRun(), *m_batch, m_plan.Target());
        return m_batch->folder;
    }
    bool CloseFolder() override {
        m_plan.Close(*m_batch);
        if (m_bInline) ListBatch(m_plan.SplitRun(), *m_batch, m_plan.Target());
        return !m_plan.SplitRun().stopFlag.IsRaised();
    }
    bool LeaveOutTooLarge(size_t index, uint64_t) override {
        const CString& strSource = Files()[index];
        ++m_plan.SplitRun().counters.nFailures;
        ReportFailure(m_plan.SplitRun(), FailureKind::kCopy, strSource, strSource,
                      _T("文件拆分失败"), _T("larger than the disc"));
        ReportFileDone(m_plan.SplitRun(), m_nFiles);
        return !m_plan.SplitRun().stopFlag.IsRaised();
    }
    bool AddUnwritable(size_t index, uint64_t, const CString& strName, bool, int nError) override {
        // No copy thread is told of it: the planner, which alone knows the folders below a batch
        // folder, reports it, as it reports a file too large for the disc. The folder named is
        // the copy's own below the batch folder; one above it may be the one that stands in the
        // way, and the cause tells of that one.
        const CString strFolder = strName.substr(0, strName.rfind(kPathSeparator));
        ReportCopyFailed(m_plan.SplitRun(), Files()[index], nError,
                         FailedAt{FailedAt::Side::kBatchFolder,
                                  m_batch->folder.strPath + kPathSeparator + strFolder});
        ReportFileDone(m_plan.SplitRun(), m_nFiles);
        return !m_plan.SplitRun().stopFlag.IsRaised();
    }
    bool AddFile(size_t index, uint64_t, const CString& strName, bool bRenamed) override {
        m_plan.Add(*m_batch, index, strName, bRenamed);
        if (!m_bInline) return true;
        // This thread copies what it has just planned.
        m_plan.HandOver(*m_batch);
        m_plan.TakeFiles(*m_batch, m_files, m_names);
        return CopyTaken(m_plan, *m_batch, m_files, m_names, m_nFiles, false);
    }

  private:
    CopyPlan& m_plan;
    const bool m_bInline;
    const uint64_t m_nFiles;
    PlannedBatch* m_batch = nullptr;
    std::vector<size_t> m_files;
    std::vector<CString> m_names;
};

std::atomic<int> g_nDefaultThreadsForTesting{0};

}  // namespace

void SetDefaultCopyThreadsForTesting(int nThreads) { g_nDefaultThreadsForTesting = nThreads; }

void SetCopyThreadEndHookForTesting(std::function<void(bool bPlanEnded)> hook) {
    std::lock_guard<std::mutex> lock(g_threadEndHookMutex);
    g_threadEndHook = std::move(hook);
}

void SetReadAheadHookForTesting(
    std::function<void(const CString& strSource, size_t nOpen, uint64_t nBytesAsked)> hook) {
    std::lock_guard<std::mutex> lock(g_readAheadHookMutex);
    g_readAheadHook = std::move(hook);
}

int DefaultCopyThreads(const CString& strSrcPath, const CString& strDesPath) {
    if (const int nThreads = g_nDefaultThreadsForTesting.load()) return nThreads;
    if (fsvc::OnRotatingDisk(strSrcPath) || fsvc::OnRotatingDisk(strDesPath)) return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxCopyThreads)));
}

void SplitFiles(CSplitRun& run) {
    // The copies keep their folders open from one file to the next; not past this step.
    struct ForgetFolders {
        ~ForgetFolders() { fsvc::ForgetOpenFolders(); }
    } forgetFolders;
    if (run.stopFlag.IsRaised()) return;  // stopped while collecting: not even data1 is made
    const int nFileCount = static_cast<int>(run.files.size());
    ReportRange(run, nFileCount);

    // The target as the run holds it from its lock on: every folder and file below is made,
    // opened and listed in this folder, whatever stands at its path by now.
    const fsvc::HeldFolder target = HoldSplitTarget(run);
    // A killed run may have left the manifest's temporary file beside file.txt.
    if (target.Valid()) RemoveStaleTemporaries(target, run.files, run.targetSources);

    // One thread plans (this one) and the copy threads copy, each into batch folders of its own,
    // since creating files in one folder takes turns on that folder's lock while different
    // folders do not. With one copy thread this thread copies each file as it plans it.
    const int nThreads = run.settings.nCopyThreads > 0
                             ? std::min(run.settings.nCopyThreads, kMostCopyThreads)
                             : DefaultCopyThreads(run.strSrcPath, run.strDesPath);
    const uint64_t nFiles = static_cast<uint64_t>(nFileCount);
    const BatchLimits limits = run.Limits();
    CopyPlan plan(run, limits.nKeepFrom, target);
    CopyThreads threads(nThreads > 1 ? nThreads : 0, plan, nFiles);
    // Where no copy thread could be started, this thread copies, as with one.
    const bool bInline = threads.Started() == 0;
    run.counters.nCopyThreads = bInline ? 1 : threads.Started();
    // The copy threads end with the plan, also when the planner leaves early on a stop.
    struct EndPlan {
        CopyPlan& plan;
        ~EndPlan() { plan.End(); }
    } endPlan{plan};

    SplitWalk walk(plan, bInline, nFiles);
    if (!walk.Walk(limits, run.nBatch)) return;
    PlannedBatch& last = plan.Last();
    plan.Close(last);
    plan.End();
    if (bInline) ListBatch(run, last, target);
    threads.Join();
    if (run.stopFlag.IsRaised()) return;
    plan.AppendRecords();
    WriteFileList(run, target);
}
