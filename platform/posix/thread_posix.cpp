#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace {

// A worker thread and whether it has ended; the handle the front ends keep points to one.
struct WorkerThread {
    std::thread thread;
    std::atomic<bool> ended{false};
    std::mutex joinMutex;
};

std::atomic<bool> g_failCreation{false};

}  // namespace

HANDLE BeginWorkerThread(WorkerProc proc, void* arg) {
    if (g_failCreation.load()) return nullptr;
    auto* worker = new WorkerThread;
    try {
        worker->thread = std::thread([worker, proc, arg] {
            proc(arg);
            worker->ended.store(true, std::memory_order_release);
            // Wakes a command line waiting for stop signals (console_posix.cpp waits for SIGURG
            // with them), so it sees the end now and not at its next redraw. In a process that
            // does not wait for it, SIGURG is ignored: that is its default action.
            ::kill(::getpid(), SIGURG);
        });
    } catch (const std::system_error&) {
        delete worker;
        return nullptr;
    }
    return worker;
}

void WaitWorkerThread(HANDLE thread) {
    if (!thread) return;
    auto* worker = static_cast<WorkerThread*>(thread);
    std::lock_guard<std::mutex> lock(worker->joinMutex);
    if (worker->thread.joinable()) worker->thread.join();
}

bool WorkerThreadEnded(HANDLE thread) {
    return !thread || static_cast<WorkerThread*>(thread)->ended.load(std::memory_order_acquire);
}

void CloseWorkerThread(HANDLE thread) {
    if (!thread) return;
    WaitWorkerThread(thread);
    delete static_cast<WorkerThread*>(thread);
}

void FailWorkerThreadCreationForTesting(bool fail) { g_failCreation.store(fail); }
