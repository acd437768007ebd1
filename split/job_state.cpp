#include <atomic>
#include <mutex>

#include "platform/file_system.h"
#include "split/split_job.h"

std::vector<CString> g_vecFiles;
std::vector<DirNotes> g_vecNotes;
int g_nBatch = 1;
SplitFolders g_folders;
HANDLE g_hThread = nullptr;
CProgressCtrl* g_pProgress = nullptr;
CWnd* g_pStateText = nullptr;
CWnd* g_pStartBtn = nullptr;
SplitCounters g_counters;
CStopFlag g_stopFlag;
CRunObserver* g_pRunObserver = nullptr;

namespace {

fsvc::TargetLock g_targetLock;

// One error box at a time: a thread that fails while another's box is up waits here for it.
std::mutex g_boxMutex;
// A box of this run is up; changed under g_boxWake's lock, so WaitWhileErrorBoxShown() wakes on
// its dismissal and on a stop alike.
std::atomic<bool> g_bBoxShown{false};
CStopWake g_boxWake(g_stopFlag);
// Copy threads standing behind another thread's box, in WaitWhileErrorBoxShown() or waiting to
// show their own; under g_boxWake's lock.
int g_nParkedBehindBox = 0;

// Files reported finished to the bar since the run set its range, under the stop flag's lock: the
// copy threads' reports reach the bar and the status line in the order of this count.
uint64_t g_nFilesShown = 0;

}  // namespace

TargetClaim AcquireSplitTarget(const CString& strDesPath) {
    if (g_targetLock.Acquire(strDesPath)) return TargetClaim::kTaken;
    // A file as the target is no folder that anything could be written into: the window lets such
    // a run go ahead, and each of its copies fails and says so.
    if (!fsvc::TargetLock::HeldByAnother(fsvc::LastError()) && !fsvc::IsDirectory(strDesPath) &&
        ProbePath(strDesPath) == PATH_FILE) {
        return TargetClaim::kTaken;
    }
    return fsvc::TargetLock::HeldByAnother(fsvc::LastError()) ? TargetClaim::kInUse
                                                              : TargetClaim::kUnusable;
}

void ReleaseSplitTarget() { g_targetLock.Release(); }

fsvc::HeldFolder HoldSplitTarget(const CString& strDesPath) {
    if (g_targetLock.Held()) return g_targetLock.Folder().Duplicate();
    return fsvc::HeldFolder::Open(strDesPath);
}

void ReportRange(int nUpper) {
    g_stopFlag.RunUnlessRaised([&] {
        g_nFilesShown = 0;
        if (g_pProgress) g_pProgress->SetRange(0, nUpper);
    });
}

void ReportStartEnabled() {
    g_stopFlag.RunUnlessRaised([&] {
        if (g_pStartBtn) g_pStartBtn->EnableWindow(TRUE);
    });
}

void ReportErrorBox(FailureKind kind, const CString& path, const CString& text,
                    const CString& caption, int error) {
    if (g_stopFlag.IsRaised()) return;
    ReportFailure(kind, path, text, caption, error != 0 ? fsvc::ErrorText(error) : CString());
}

void ReportFailure(FailureKind kind, const CString& path, const CString& text,
                   const CString& caption, const CString& cause) {
    if (g_stopFlag.IsRaised()) return;
    if (CRunObserver* observer = g_pRunObserver) {
        observer->WaitForRoom();
        g_stopFlag.RunUnlessRaised([&] { observer->OnFailure(kind, path, text, caption, cause); });
        return;
    }
    CErrorBoxHost* host = GetErrorBoxHost();
    if (!host) return;
    // A thread whose copy failed while another's box is up stands behind that box here.
    g_boxWake.Notify([] { ++g_nParkedBehindBox; });
    std::lock_guard<std::mutex> oneBox(g_boxMutex);
    g_boxWake.Notify([] {
        --g_nParkedBehindBox;
        g_bBoxShown = true;
    });
    host->ShowOwnerless(text, caption, g_stopFlag);
    g_boxWake.Notify([] { g_bBoxShown = false; });
}

void WaitWhileErrorBoxShown() {
    if (!g_bBoxShown.load()) return;
    std::unique_lock<std::mutex> lock(g_boxWake.Mutex());
    ++g_nParkedBehindBox;
    g_boxWake.Wait(lock, [] { return !g_bBoxShown.load(); });
    --g_nParkedBehindBox;
}

int ThreadsParkedBehindErrorBoxForTesting() {
    std::lock_guard<std::mutex> lock(g_boxWake.Mutex());
    return g_nParkedBehindBox;
}

BatchLimits RunBatchLimits() {
    BatchLimits limits;
    limits.nBytes = g_folders.nBatchLimit;
    limits.nMaxFiles = g_folders.nMaxFiles;
    limits.bMedia = g_folders.bMediaSizes;
    limits.bPack = g_folders.bPack;
    // The collection writes each path as the source folder's path, a separator and the rest.
    if (g_folders.bKeepFolders) limits.nKeepFrom = g_folders.g_strSrcPath.size() + 1;
    return limits;
}

void ReportFileDone(uint64_t nFileCount) {
    ++g_counters.nFilesDone;
    g_stopFlag.RunUnlessRaised([&] {
        const uint64_t nDone = ++g_nFilesShown;
        const int nPercent =
            static_cast<int>(static_cast<double>(nDone) / static_cast<double>(nFileCount) * 100.0);
        if (g_pProgress) g_pProgress->StepIt();
        if (g_pStateText)
            g_pStateText->SetWindowText(_T("Spliting：") + ToDecimal(nPercent) + _T("%"));
    });
}

void ReportSkipped(const CString& path, int error) {
    ++g_counters.nSkipped;
    if (CRunObserver* observer = g_pRunObserver) {
        const CString cause = error != 0 ? fsvc::ErrorText(error) : CString();
        observer->WaitForRoom();
        g_stopFlag.RunUnlessRaised([&] { observer->OnSkipped(path, cause); });
    }
}

void ReportRenamed(const CString& source, const CString& name) {
    if (CRunObserver* observer = g_pRunObserver) {
        observer->WaitForRoom();
        g_stopFlag.RunUnlessRaised([&] { observer->OnRenamed(source, name); });
    }
}
