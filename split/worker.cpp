#include <mutex>
#include <utility>

#include "split/split_job.h"
#include "split/target_sources.h"

namespace {

// What SetWorkerEndHookForTesting set; workers read it as they end.
std::mutex g_endHookMutex;
std::function<void()> g_endHook;
// What SetWorkerStartHookForTesting set, under the same lock; workers read it as they start.
std::function<void()> g_startHook;

}  // namespace

void SetWorkerStartHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_endHookMutex);
    g_startHook = std::move(hook);
}

void SetWorkerEndHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_endHookMutex);
    g_endHook = std::move(hook);
}

unsigned WORKER_CALL SplitThreadProc(void* pParam) {
    (void)pParam;  // the folders come through g_folders
    std::function<void()> startHook;
    {
        std::lock_guard<std::mutex> lock(g_endHookMutex);
        startHook = g_startHook;
    }
    if (startHook) startHook();
    CollectFiles(g_folders.g_strSrcPath, g_folders.g_strDesPath);
    g_counters.nTotalFiles = g_vecFiles.size();
    SplitFiles(g_folders.g_strSrcPath, g_folders.g_strDesPath);
    ReportStartEnabled();
    std::function<void()> endHook;
    {
        std::lock_guard<std::mutex> lock(g_endHookMutex);
        endHook = g_endHook;
    }
    if (endHook) endHook();
    // The last step: the target is free for the next run once nothing more is written to it.
    ReleaseSplitTarget();
    return 0;
}

bool StartSplitWorker() {
    // ResetSplitState() has waited for the previous worker: only its handle is left to release.
    if (g_hThread) {
        CloseWorkerThread(g_hThread);
        g_hThread = nullptr;
    }
    g_hThread = BeginWorkerThread(SplitThreadProc, nullptr);
    if (!g_hThread) ReleaseSplitTarget();
    return g_hThread != nullptr;
}

void ResetSplitState(const CString& strSrcPath, const CString& strDesPath, int nCopyThreads) {
    // Two workers never run at once, and nothing of the run before is changed under its worker.
    WaitSplitWorker();
    g_stopFlag.Reset();
    g_nBatch = 1;
    g_vecFiles.clear();
    g_vecNotes.clear();
    g_targetSources.Clear();
    g_counters.nFilesDone = 0;
    g_counters.nFilesCopied = 0;
    g_counters.nBytesCopied = 0;
    g_counters.nFailures = 0;
    g_counters.nTotalFiles = 0;
    g_counters.nSkipped = 0;
    g_counters.nFilesLeftOut = 0;
    g_counters.nFoldersLeftOut = 0;
    g_counters.nAlreadyThere = 0;
    g_counters.nLinked = 0;
    g_counters.nNotLinked = 0;
    g_counters.nCopyThreads = 0;
    g_counters.bFinished = false;
    g_folders.g_strSrcPath = strSrcPath;
    g_folders.g_strDesPath = strDesPath;
    g_folders.nCopyThreads = nCopyThreads;
    // The command line sets its ways of splitting after this; every run starts from the defaults.
    g_folders.nBatchLimit = BATCH_LIMIT;
    g_folders.nMaxFiles = 0;
    g_folders.bMediaSizes = false;
    g_folders.bPack = false;
    g_folders.bResume = false;
    g_folders.bLink = false;
    g_folders.bKeepFolders = false;
    g_folders.pathFilter = CPathFilter();
}

void StopSplitWorker() { g_stopFlag.Raise(); }

void WaitSplitWorker() { WaitWorkerThread(g_hThread); }

bool SplitWorkerRunning() { return !WorkerThreadEnded(g_hThread); }
