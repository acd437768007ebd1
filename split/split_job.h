// The split job: its shared state, its steps, and the worker that runs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/controls.h"
#include "platform/cstring.h"
#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "platform/thread.h"
#include "split/batch_rule.h"
#include "split/manifest.h"
#include "split/path_filter.h"
#include "split/target_sources.h"

// What ProbePath finds at a path.
enum : int {
    PATH_NONE = 0,  // neither a readable file nor a folder; also a missing path
    PATH_FILE = 1,  // a file that opens for reading
    PATH_DIR = 2,   // a folder
};

// The run's two folders, handed over by the start command: the source first, then the target,
// as the user typed or picked them.
struct SplitFolders {
    CString g_strSrcPath;
    CString g_strDesPath;
};

// The most copy threads a run uses by default: beyond this the copies of a desktop machine's disk
// gain little, and every thread holds a batch folder's names. A front end may ask for up to
// kMostCopyThreads.
constexpr int kMaxCopyThreads = 4;
constexpr int kMostCopyThreads = 16;
// How far each copy thread opens its sources ahead of its copies and asks the system to read them:
// from a cold cache the disk then has many reads to serve at once, where one read at a time per
// thread leaves it mostly idle. At most kReadAheadFiles open (the one being copied among them),
// and no more opened once kReadAheadBytes are asked for; of a large file only its first
// kReadAheadPerFile bytes, since the system's own read-ahead follows the copy's reads.
constexpr size_t kReadAheadFiles = 32;
constexpr uint64_t kReadAheadBytes = 16u << 20;
constexpr uint64_t kReadAheadPerFile = 1u << 20;

// Figures of the current run for front ends that show more than the bar (the command line).
struct SplitCounters {
    std::atomic<uint64_t> nFilesDone{0};       // files handled, copied or not
    std::atomic<uint64_t> nFilesCopied{0};     // files whose copy completed
    std::atomic<uint64_t> nBytesCopied{0};     // bytes written by completed and running copies
    std::atomic<uint64_t> nFailures{0};        // copy, listing and manifest failures reported
    std::atomic<uint64_t> nTotalFiles{0};      // files collected so far
    std::atomic<uint64_t> nSkipped{0};         // folders and files the walk could not read
    std::atomic<uint64_t> nFilesLeftOut{0};    // files the path filter left out
    std::atomic<uint64_t> nFoldersLeftOut{0};  // folders it left out, each not walked
    std::atomic<uint64_t> nAlreadyThere{0};    // files a resumed run found copied already
    std::atomic<uint64_t> nLinked{0};          // files linked rather than copied (--link)
    std::atomic<uint64_t> nNotLinked{0};       // files copied because no link could be made
    std::atomic<int> nCopyThreads{0};          // threads copying this run, once its copies began
    // Batch folders the copies have taken, made or found there (or found unusable): all that the
    // plan opened once the run has finished, and no more than the copies reached after a stop.
    std::atomic<int> nBatchesTaken{0};
    // The run reached its end before any stop: the last listing was taken and the manifest
    // written or its failure reported. The manifest is published once a mark set under the stop
    // flag's lock says a stop came too late for it; a stop either comes before that mark (no
    // file.txt) or finds the run complete once its worker has ended.
    std::atomic<bool> bFinished{false};
};

// The figures of a run at one moment, read from its counters in one go.
struct SplitFigures {
    uint64_t nFilesDone = 0;
    uint64_t nFilesCopied = 0;
    uint64_t nBytesCopied = 0;
    uint64_t nFailures = 0;
    uint64_t nTotalFiles = 0;
    uint64_t nSkipped = 0;
    uint64_t nFilesLeftOut = 0;
    uint64_t nFoldersLeftOut = 0;
    uint64_t nAlreadyThere = 0;
    uint64_t nLinked = 0;
    uint64_t nNotLinked = 0;
    int nCopyThreads = 0;
    int nBatchesTaken = 0;
    bool bFinished = false;
};
SplitFigures Snapshot(const SplitCounters& counters);

// What failed: a file's copy, a batch folder's listing, or the manifest.
enum class FailureKind { kCopy, kListing, kManifest };

// Where a copy failed: the side it failed on and the path there, the source file, the copy in its
// batch folder, or the batch folder (or the folder below it) the copy goes into. kNone for a
// failure that is the program's own (a file larger than the disc) and for the other kinds.
struct FailedAt {
    enum class Side { kNone, kSource, kCopy, kBatchFolder };
    Side side = Side::kNone;
    CString strPath;
};

// What a run tells a front end besides the reporting operations. The command line prints it;
// the window sets none, so failures stay error boxes there and the rest stays unshown. Called on
// the worker, never after a stop.
class CRunObserver {
  public:
    virtual ~CRunObserver() = default;
    // The walk left out `path`, a folder that could not be listed or a file that could not be
    // opened for reading; `cause` is the system's text for why.
    virtual void OnSkipped(const CString& path, const CString& cause) = 0;
    // A failure of `kind` at `path` (the source file, the batch folder, file.txt or the target)
    // that the window shows as an error box with `text` and `caption`; `cause` is the system's
    // text for it, empty when there is none. `at` tells where a copy failed.
    virtual void OnFailure(FailureKind kind, const CString& path, const CString& text,
                           const CString& caption, const CString& cause, const FailedAt& at) = 0;
    // `source` is copied under `name` rather than its own name, because a CR or LF in a name
    // would break the lines of file.txt.
    virtual void OnRenamed(const CString& source, const CString& name) = 0;
    // Called before each of the calls above, on the same thread and outside the stop flag's lock:
    // the place to wait for room to take a report in (a stop must end that wait), since nothing
    // under the lock may wait.
    virtual void WaitForRoom() {}
};
// What a run is asked to do, each option under the one name it keeps from the arguments to the
// rule. The window keeps every default; the command line sets them from its arguments.
struct SplitSettings {
    // Copy threads asked for; 0: the machine's default (DefaultCopyThreads()).
    int nCopyThreads = 0;
    // The batch rule's limit, file cap, disc counting and packing. `limits.nKeepFrom` is the
    // run's own, from bKeepFolders and the source folder (CSplitRun::Limits()).
    BatchLimits limits;
    // Each copy keeps the folders between the source folder and its file, inside its batch folder.
    bool bKeepFolders = false;
    // Only files whose copy is not there yet, or differs in size or modification time from its
    // source, are copied; the others count as done.
    bool bResume = false;
    // Each batch entry is a hard link to its source where one can be made, else a copy.
    bool bLink = false;
    // The --include and --exclude rules: the walk leaves out what they leave out, and never
    // enters a folder they leave out. No rules (the default) take everything.
    CPathFilter pathFilter;
};

// One run of the split: its folders and settings, the lists it fills, its figures, its stop flag,
// the front end that observes it, the target it holds and its error boxes. A front end makes one
// per run and hands it down: SplitThreadProc gets it as its parameter, and collect, plan, copy,
// list and verify take it. The front ends' run fills the job's lists g_vecFiles and g_vecNotes and
// counts g_nBatch; a run beside it (a test's) fills lists of its own.
class CSplitRun {
  public:
    // The front ends' run, on the job's lists.
    CSplitRun(const CString& strSrc, const CString& strDes,
              SplitSettings runSettings = SplitSettings());
    // A run on lists of its own, which must outlive it.
    CSplitRun(const CString& strSrc, const CString& strDes, SplitSettings runSettings,
              std::vector<CString>& runFiles, std::vector<DirNotes>& runNotes, int& runBatch);
    CSplitRun(const CSplitRun&) = delete;
    CSplitRun& operator=(const CSplitRun&) = delete;

    // The batch rule's limits of this run, nKeepFrom included.
    BatchLimits Limits() const;

    const CString strSrcPath;
    const CString strDesPath;
    SplitSettings settings;
    std::vector<CString>& files;
    std::vector<DirNotes>& notes;
    int& nBatch;
    SplitCounters counters;
    // Raising it stops the run at its next check and drops every report it would still make.
    CStopFlag stopFlag;
    // The front end that hears of the run besides the reporting operations (the command line);
    // null for the window, whose failures stay error boxes. Set before the run starts.
    CRunObserver* pObserver = nullptr;
    // The run's sources that lie in the target's own folders.
    CTargetSources targetSources;
    // The target, locked and held from AcquireSplitTarget() to the worker's last step.
    fsvc::TargetLock targetLock;

    // The error boxes of the run, shown one at a time.
    struct ErrorBoxes {
        explicit ErrorBoxes(CStopFlag& stop) : wake(stop) {}
        // A thread that fails while another's box is up waits here for it.
        std::mutex oneAtATime;
        // A box of this run is up; changed under wake's lock, so WaitWhileErrorBoxShown() wakes
        // on its dismissal and on a stop alike.
        std::atomic<bool> bShown{false};
        CStopWake wake;
        // Copy threads standing behind another thread's box; under wake's lock.
        int nParked = 0;
    } boxes{stopFlag};
    // Files reported finished to the bar since the run set its range, under the stop flag's lock.
    uint64_t nFilesShown = 0;
};

extern std::vector<CString> g_vecFiles;
extern std::vector<DirNotes> g_vecNotes;
extern int g_nBatch;
extern SplitFolders g_folders;
extern HANDLE g_hThread;
extern CProgressCtrl* g_pProgress;
extern CWnd* g_pStateText;
extern CWnd* g_pStartBtn;

// Classifies a path: a file that opens for reading, a folder, or neither.
int ProbePath(CString strPath);

// Appends the full path of every readable file under the run's source folder to run.files,
// depth first, each folder's entries in NTFS order. Files and folders that the run's path filter
// leaves out are neither collected nor counted in nTotalFiles, and such folders are not walked;
// they are counted in nFilesLeftOut and nFoldersLeftOut. The target's own batch folders and
// file.txt, where the target lies in the source, are left out and counted alike.
void CollectFiles(CSplitRun& run);

// Copies run.files into data1, data2, ... under the run's held target by the batch rule, lists
// each batch folder and writes the manifest.
void SplitFiles(CSplitRun& run);

// Lists the entries of the held batch folder `folder`, named strDirName in the held `target`, into
// `record`: the listing of a split, made by the copy thread that copied into the folder once its
// copies have ended. The held folder is listed, and only while its name in the target still names
// it: a folder that could not be made, one moved away or replaced by a link since, and one that
// does not list is reported and gives false, `record` untouched.
bool RecordBatch(CSplitRun& run, const fsvc::HeldFolder& target, const fsvc::HeldFolder& folder,
                 const CString& strDirName, DirNotes& record);

// RecordBatch of the batch folder at strDirPath, found by its path, appending the record to
// run.notes, where the listing is taken in batch order.
void RecordBatch(CSplitRun& run, CString strDirPath, CString strDirName);

// The number of threads that copy a run's files when none is asked for: the machine's cores, at
// most kMaxCopyThreads, and 1 where the source or the target lies on a rotating disk, whose head
// parallel copies would only send back and forth.
int DefaultCopyThreads(const CString& strSrcPath, const CString& strDesPath);

// Writes file.txt from run.notes into the held target: UTF-16LE with its byte-order mark, made
// and renamed in the folder the run holds, whatever stands at its path by now.
void WriteFileList(CSplitRun& run, const fsvc::HeldFolder& target);
// WriteFileList into the folder at strDesPath, found by its path.
void WriteFileList(CSplitRun& run, CString strDesPath);

// The target of the run as it is held: the folder its target lock holds when it holds one (found
// once, when it was locked), else the folder at its path opened now. Invalid, with its cause,
// where no folder is there (a file given as the target).
fsvc::HeldFolder HoldSplitTarget(const CSplitRun& run);

// The worker's entry: collect, split, enable the start button. `pParam` is the CSplitRun.
unsigned WORKER_CALL SplitThreadProc(void* pParam);

// Reporting operations as the job makes them: each reaches its control only while the run has not
// been stopped, and a stop waits for a delivery under way.
void ReportRange(CSplitRun& run, int nUpper);
void ReportStartEnabled(CSplitRun& run);
// A failure of `kind` at `path`: an error box with `text` and `caption`, or, where a front end
// observes the run, one failure with the system's text for `error` (0: no system cause) and,
// for a copy, where it failed (`at`, which the error box leaves out).
void ReportErrorBox(CSplitRun& run, FailureKind kind, const CString& path, const CString& text,
                    const CString& caption, int error, const FailedAt& at = FailedAt());
// ReportErrorBox with a cause of the program's own instead of a system error's text.
void ReportFailure(CSplitRun& run, FailureKind kind, const CString& path, const CString& text,
                   const CString& caption, const CString& cause, const FailedAt& at = FailedAt());
// What only an observing front end hears of: a file or folder the walk left out (with the
// system's error code), a copy made under a name other than its source's.
void ReportSkipped(CSplitRun& run, const CString& path, int error);
void ReportRenamed(CSplitRun& run, const CString& source, const CString& name);
// One more file of `nFileCount` is finished, copied or not: the bar steps and the status line
// shows the finished share, "Spliting：<percent>%". Copy threads report in any order; the count
// goes up by one each time, so neither the bar nor the percent ever goes back.
void ReportFileDone(CSplitRun& run, uint64_t nFileCount);
// Returns at once unless an error box of this run is up, else once it is dismissed or the run is
// stopped. A copy thread calls it before each file, so that the run stands still behind a box as
// a run on one thread does.
void WaitWhileErrorBoxShown(CSplitRun& run);

// Makes the run of a start with the given folders and settings, once a stopped worker that may
// still be finishing its last chunk has ended: g_nBatch 1, g_vecFiles and g_vecNotes empty, the
// folders in g_folders; every counter 0 and the stop flag down, by construction. The window, the
// command line and the tests all start a run through it; the controls (the bar at 0, the start
// button disabled) are each front end's own.
std::unique_ptr<CSplitRun> ResetSplitState(const CString& strSrcPath, const CString& strDesPath,
                                           SplitSettings settings = SplitSettings());

// What AcquireSplitTarget() found.
enum class TargetClaim {
    kTaken,     // the run holds the target now
    kInUse,     // another run holds it, or its batch folder or the folder it is a batch folder of
    kUnusable,  // no lock can be taken on it at all; fsvc::LastError() tells why
};

// Holds the run's target folder, so that no second run, in this process or another, writes into
// it, or into one of its batch folders, at the same time. A run that cannot hold its target does
// not start: the start is refused, with a text of its own for each of the two causes. A file as
// the target, which no copy can be written into, is the one target taken unlocked. The worker
// lets go of it as its last step; a start that creates no worker lets go at once.
TargetClaim AcquireSplitTarget(CSplitRun& run);
void ReleaseSplitTarget(CSplitRun& run);

// Starts SplitThreadProc on a new worker for `run`, and stores its handle in g_hThread; the handle
// of the previous worker, which has ended by then, is released first. False when no thread could
// be created; the target is then let go. The run must outlive the worker.
bool StartSplitWorker(CSplitRun& run);

// Stops the run: no further copy starts, the copy under way ends at its next chunk, no listing or
// manifest follows, an error box it waits in is dismissed, and nothing it reports arrives once
// this has returned. Does not wait for the worker.
void StopSplitWorker(CSplitRun& run);

// Waits until the most recent worker has ended.
void WaitSplitWorker();

// True while the most recent worker has not ended.
bool SplitWorkerRunning();

// Test seam: every worker calls `hook` after its last report and before it lets go of the target,
// so a test can hold a worker from ending while it checks what the window does meanwhile. An
// empty hook (the default) does nothing.
void SetWorkerEndHookForTesting(std::function<void()> hook);
// Test seam: DefaultCopyThreads() gives `nThreads` whatever the machine, so that a front end's
// tests run the copies on several threads (or on one) on any machine; 0 (the default) ends that.
void SetDefaultCopyThreadsForTesting(int nThreads);
// Test seam: every worker calls `hook` first, before it collects anything, so a test can have a
// stop land at a known point of a run. An empty hook (the default) does nothing.
void SetWorkerStartHookForTesting(std::function<void()> hook);
// Test seam: every copy thread calls `hook` as it ends, with whether the plan had ended by then,
// so that a test sees a copy thread that left a run early. An empty hook (the default) does
// nothing.
void SetCopyThreadEndHookForTesting(std::function<void(bool bPlanEnded)> hook);
// Test seam: a copy thread calls `hook` each time it opens a source ahead of its copy, with the
// source, how many sources it holds open then (the one it copies now among them) and how many
// bytes of theirs it has asked the system to read ahead. An empty hook (the default) does nothing.
void SetReadAheadHookForTesting(
    std::function<void(const CString& strSource, size_t nOpen, uint64_t nBytesAsked)> hook);
// Test seam: the manifest's writer calls `hook` where it flushes file.txt to the disk, outside the
// stop flag's lock, so that a test can hold the flush and stop the run meanwhile. An empty hook
// (the default) does nothing.
void SetManifestFlushHookForTesting(std::function<void()> hook);
// The steps of a run that find a folder of the target: each is made or reached relative to a
// folder the run holds, never by its path.
enum class FolderStep { kMakeBatchFolder, kMakeKeptFolder, kListBatchFolder, kWriteManifest };
// Test seam: the run calls `hook` just before each such step, with the step and the path the folder
// has (the target's own for the manifest), so that a test can swap a folder for a link at that
// moment. An empty hook (the default) does nothing.
void SetFolderStepHookForTesting(std::function<void(FolderStep, const CString&)> hook);
void RunFolderStepHook(FolderStep step, const CString& path);

// Test seam: how many copy threads of `run` stand behind another thread's error box now, before
// their next file (WaitWhileErrorBoxShown()) or with a box of their own to show.
int ThreadsParkedBehindErrorBoxForTesting(CSplitRun& run);
