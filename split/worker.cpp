#include <mutex>
#include <utility>

#include "split/split_job.h"

namespace {

// What SetWorkerEndHookForTesting set; workers read it as they end.
std::mutex g_endHookMutex;
std::function<void()> g_endHook;

}  // namespace

void SetWorkerEndHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_endHookMutex);
    g_endHook = std::move(hook);
}

unsigned WORKER_CALL SplitThreadProc(void* pParam) {
    (void)pParam;  // the folders come through g_folders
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
    // A stopped worker may still be finishing its last chunk; two workers never run at once.
    if (g_hThread) {
        CloseWorkerThread(g_hThread);
        g_hThread = nullptr;
    }
    g_stopFlag.Reset();
    g_counters.nFilesDone = 0;
    g_counters.nFilesCopied = 0;
    g_counters.nBytesCopied = 0;
    g_counters.nFailures = 0;
    g_counters.nTotalFiles = 0;
    g_counters.nSkipped = 0;
    g_counters.bFinished = false;
    g_hThread = BeginWorkerThread(SplitThreadProc, nullptr);
    if (!g_hThread) ReleaseSplitTarget();
    return g_hThread != nullptr;
}

void ResetSplitState() {
    WaitSplitWorker();
    g_nBatch = 1;
    g_vecFiles.clear();
    g_vecNotes.clear();
}

void StopSplitWorker() { g_stopFlag.Raise(); }

void WaitSplitWorker() { WaitWorkerThread(g_hThread); }

bool SplitWorkerRunning() { return !WorkerThreadEnded(g_hThread); }
