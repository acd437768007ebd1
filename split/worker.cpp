#include <mutex>
#include <utility>

#include "split/split_job.h"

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
    CSplitRun& run = *static_cast<CSplitRun*>(pParam);
    std::function<void()> startHook;
    {
        std::lock_guard<std::mutex> lock(g_endHookMutex);
        startHook = g_startHook;
    }
    if (startHook) startHook();
    CollectFiles(run);
    run.counters.nTotalFiles = run.files.size();
    SplitFiles(run);
    ReportStartEnabled(run);
    std::function<void()> endHook;
    {
        std::lock_guard<std::mutex> lock(g_endHookMutex);
        endHook = g_endHook;
    }
    if (endHook) endHook();
    // The last step: the target is free for the next run once nothing more is written to it.
    ReleaseSplitTarget(run);
    return 0;
}

bool StartSplitWorker(CSplitRun& run) {
    // ResetSplitState() has waited for the previous worker: only its handle is left to release.
    if (g_hThread) {
        CloseWorkerThread(g_hThread);
        g_hThread = nullptr;
    }
    g_hThread = BeginWorkerThread(SplitThreadProc, &run);
    if (!g_hThread) ReleaseSplitTarget(run);
    return g_hThread != nullptr;
}

std::unique_ptr<CSplitRun> ResetSplitState(const CString& strSrcPath, const CString& strDesPath,
                                           SplitSettings settings) {
    // Two workers never run at once, and nothing of the run before is changed under its worker.
    WaitSplitWorker();
    g_nBatch = 1;
    g_vecFiles.clear();
    g_vecNotes.clear();
    g_folders.g_strSrcPath = strSrcPath;
    g_folders.g_strDesPath = strDesPath;
    return std::make_unique<CSplitRun>(strSrcPath, strDesPath, std::move(settings));
}

void StopSplitWorker(CSplitRun& run) { run.stopFlag.Raise(); }

void WaitSplitWorker() { WaitWorkerThread(g_hThread); }

bool SplitWorkerRunning() { return !WorkerThreadEnded(g_hThread); }
