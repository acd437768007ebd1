/*
 * Carries the progress and failures of a split run to whoever shows them, and claims the target
 * folder for it. A run with an observer has its failures, skips and renames sent there; without
 * one, failures go to the error box host, while skips and renames show nothing. Progress goes to
 * the window controls through global pointers. Calls to the observer and the controls pass through
 * the run's stop flag, so they cease once it is raised, though the counters go on rising.
 */
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/file_system.h"
#include "split/split_job.h"

// The shorter CSplitRun constructor hands these two lists and g_nBatch to the run; the longer one
// takes the caller's own.
std::vector<CString> g_vecFiles;
std::vector<DirNotes> g_vecNotes;
int g_nBatch = 1;
SplitFolders g_folders;
HANDLE g_hThread = nullptr;
// These controls may be null: each use below tests its pointer first, so a run without a window
// still counts its files.
CProgressCtrl* g_pProgress = nullptr;
CWnd* g_pStateText = nullptr;
CWnd* g_pStartBtn = nullptr;

CSplitRun::CSplitRun(const CString& strSrc, const CString& strDes, SplitSettings runSettings)
    : CSplitRun(strSrc, strDes, std::move(runSettings), g_vecFiles, g_vecNotes, g_nBatch) {}

CSplitRun::CSplitRun(const CString& strSrc, const CString& strDes, SplitSettings runSettings,
                     std::vector<CString>& runFiles, std::vector<DirNotes>& runNotes, int& runBatch)
    : strSrcPath(strSrc),
      strDesPath(strDes),
      settings(std::move(runSettings)),
      files(runFiles),
      notes(runNotes),
      nBatch(runBatch) {}

// With folders kept, a source of "/data/in" (8 units) gives nKeepFrom 9, so "/data/in/a/b.txt" is
// kept from "a/b.txt" on.
BatchLimits CSplitRun::Limits() const {
    BatchLimits limits = settings.limits;
    // The collection writes each path as the source folder's path, a separator and the rest.
    limits.nKeepFrom = settings.bKeepFolders ? strSrcPath.size() + 1 : 0;
    return limits;
}

// The counters are read one after another with no common lock, so figures taken while files are
// being copied may belong to slightly different moments.
SplitFigures Snapshot(const SplitCounters& counters) {
    SplitFigures figures;
    figures.nFilesDone = counters.nFilesDone;
    figures.nFilesCopied = counters.nFilesCopied;
    figures.nBytesCopied = counters.nBytesCopied;
    figures.nFailures = counters.nFailures;
    figures.nTotalFiles = counters.nTotalFiles;
    figures.nSkipped = counters.nSkipped;
    figures.nFilesLeftOut = counters.nFilesLeftOut;
    figures.nFoldersLeftOut = counters.nFoldersLeftOut;
    figures.nAlreadyThere = counters.nAlreadyThere;
    figures.nLinked = counters.nLinked;
    figures.nNotLinked = counters.nNotLinked;
    figures.nCopyThreads = counters.nCopyThreads;
    figures.nBatchesTaken = counters.nBatchesTaken;
    figures.bFinished = counters.bFinished;
    return figures;
}

TargetClaim AcquireSplitTarget(CSplitRun& run) {
    if (run.targetLock.Acquire(run.strDesPath)) return TargetClaim::kTaken;
    // A file as the target is no folder that anything could be written into: the window lets such
    // a run go ahead, and each of its copies fails and says so.
    // A folder is looked at first: the lock's cause stays the one to report.
    if (!fsvc::TargetLock::HeldByAnother(fsvc::LastError()) && !fsvc::IsDirectory(run.strDesPath) &&
        fsvc::ProbeOpenForReading(run.strDesPath)) {
        // kTaken is returned here without a lock, so it doesn't prove that one is held;
        // HoldSplitTarget asks Held() for that reason.
        return TargetClaim::kTaken;
    }
    // If another holds the lock, the test above stopped at its first operand, so this reads the
    // same error and gives kInUse.
    return fsvc::TargetLock::HeldByAnother(fsvc::LastError()) ? TargetClaim::kInUse
                                                              : TargetClaim::kUnusable;
}

void ReleaseSplitTarget(CSplitRun& run) { run.targetLock.Release(); }

fsvc::HeldFolder HoldSplitTarget(const CSplitRun& run) {
    if (run.targetLock.Held()) return run.targetLock.Folder().Duplicate();
    return fsvc::HeldFolder::Open(run.strDesPath);
}

void ReportRange(CSplitRun& run, int nUpper) {
    run.stopFlag.RunUnlessRaised([&] {
        // Restarts the count behind the percentage together with the bar; counters.nFilesDone is
        // left alone.
        run.nFilesShown = 0;
        if (g_pProgress) g_pProgress->SetRange(0, nUpper);
    });
}

void ReportStartEnabled(CSplitRun& run) {
    run.stopFlag.RunUnlessRaised([&] {
        if (g_pStartBtn) g_pStartBtn->EnableWindow(TRUE);
    });
}

void ReportErrorBox(CSplitRun& run, FailureKind kind, const CString& path, const CString& text,
                    const CString& caption, int error, const FailedAt& at) {
    if (run.stopFlag.IsRaised()) return;
    ReportFailure(run, kind, path, text, caption, error != 0 ? fsvc::ErrorText(error) : CString(),
                  at);
}

void ReportFailure(CSplitRun& run, FailureKind kind, const CString& path, const CString& text,
                   const CString& caption, const CString& cause, const FailedAt& at) {
    if (run.stopFlag.IsRaised()) return;
    if (CRunObserver* observer = run.pObserver) {
        // The wait comes before the guarded call, which tests the flag again because a stop may be
        // raised meanwhile.
        observer->WaitForRoom();
        run.stopFlag.RunUnlessRaised(
            [&] { observer->OnFailure(kind, path, text, caption, cause, at); });
        return;
    }
    CErrorBoxHost* host = GetErrorBoxHost();
    if (!host) return;
    CSplitRun::ErrorBoxes& boxes = run.boxes;
    // A thread whose copy failed while another's box is up stands behind that box here.
    boxes.wake.Notify([&] { ++boxes.nParked; });
    // Held until the box has closed. If two threads fail together, nParked reaches 2, then falls
    // to 1 when the first gets this lock and shows its box.
    std::lock_guard<std::mutex> oneBox(boxes.oneAtATime);
    boxes.wake.Notify([&] {
        --boxes.nParked;
        boxes.bShown = true;
    });
    host->ShowOwnerless(text, caption, run.stopFlag);
    // Cleared while oneAtATime is still held, so it can't overwrite the true set for the next box.
    boxes.wake.Notify([&] { boxes.bShown = false; });
}

void WaitWhileErrorBoxShown(CSplitRun& run) {
    CSplitRun::ErrorBoxes& boxes = run.boxes;
    // A quick exit without the mutex; the wait below tests bShown again under it, as the box may
    // have closed in between.
    if (!boxes.bShown.load()) return;
    std::unique_lock<std::mutex> lock(boxes.wake.Mutex());
    ++boxes.nParked;
    boxes.wake.Wait(lock, [&] { return !boxes.bShown.load(); });
    --boxes.nParked;
}

int ThreadsParkedBehindErrorBoxForTesting(CSplitRun& run) {
    std::lock_guard<std::mutex> lock(run.boxes.wake.Mutex());
    return run.boxes.nParked;
}

// nFileCount must not be 0, as the percentage divides by it. The fraction is cut off: 2 files of 3
// show 66%.
void ReportFileDone(CSplitRun& run, uint64_t nFileCount) {
    ++run.counters.nFilesDone;
    run.stopFlag.RunUnlessRaised([&] {
        const uint64_t nDone = ++run.nFilesShown;
        const int nPercent =
            static_cast<int>(static_cast<double>(nDone) / static_cast<double>(nFileCount) * 100.0);
        if (g_pProgress) g_pProgress->StepIt();
        if (g_pStateText)
            g_pStateText->SetWindowText(_T("Spliting：") + ToDecimal(nPercent) + _T("%"));
    });
}

// An error of 0 means no known cause and gives the observer an empty text.
void ReportSkipped(CSplitRun& run, const CString& path, int error) {
    ++run.counters.nSkipped;
    if (CRunObserver* observer = run.pObserver) {
        const CString cause = error != 0 ? fsvc::ErrorText(error) : CString();
        observer->WaitForRoom();
        run.stopFlag.RunUnlessRaised([&] { observer->OnSkipped(path, cause); });
    }
}

void ReportRenamed(CSplitRun& run, const CString& source, const CString& name) {
    if (CRunObserver* observer = run.pObserver) {
        observer->WaitForRoom();
        run.stopFlag.RunUnlessRaised([&] { observer->OnRenamed(source, name); });
    }
}
