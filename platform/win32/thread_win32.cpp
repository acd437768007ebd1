// The worker thread on Windows: the C run-time's _beginthreadex, so that the run-time's
// per-thread state is set up for the worker as for any thread it starts.
#include <process.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>

#include "platform/thread.h"
#include "platform/win32/worker_event.h"

namespace {

std::atomic<bool> g_failCreation{false};

// The threads whose procedure has returned but which may still be on their way out (the run-time
// and the system release the thread after that). Held by thread id, which the thread knows of
// itself; an id leaves the set when its handle is closed.
std::mutex g_returnedMutex;
std::set<DWORD> g_returned;

// The worker's procedure and argument, handed to the new thread, which frees them.
struct WorkerStart {
    WorkerProc proc;
    void* arg;
};

unsigned __stdcall RunWorker(void* param) {
    const WorkerStart start = *static_cast<WorkerStart*>(param);
    delete static_cast<WorkerStart*>(param);
    const unsigned result = start.proc(start.arg);
    {
        std::lock_guard<std::mutex> lock(g_returnedMutex);
        g_returned.insert(::GetCurrentThreadId());
    }
    if (const HANDLE event = WorkerEndedEvent()) ::SetEvent(event);
    return result;
}

}  // namespace

HANDLE BeginWorkerThread(WorkerProc proc, void* arg) {
    if (g_failCreation.load()) return nullptr;
    // Made before the thread starts, so that a waiting command line and the thread share it.
    WorkerEndedEvent();
    auto* start = new WorkerStart{proc, arg};
    // No security attributes, the default stack, running at once.
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, RunWorker, start, 0, nullptr);
    if (thread == 0) {
        delete start;
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(thread);
}

void WaitWorkerThread(HANDLE thread) {
    if (thread) ::WaitForSingleObject(thread, INFINITE);
}

bool WorkerThreadEnded(HANDLE thread) {
    if (!thread || ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return true;
    // Woken by the end of the worker's procedure, a caller must not find the thread still
    // running: a thread whose procedure has returned has nothing left to do but leave, so it is
    // waited for here.
    bool returned;
    {
        std::lock_guard<std::mutex> lock(g_returnedMutex);
        returned = g_returned.count(::GetThreadId(thread)) != 0;
    }
    if (!returned) return false;
    ::WaitForSingleObject(thread, INFINITE);
    return true;
}

void CloseWorkerThread(HANDLE thread) {
    if (!thread) return;
    WaitWorkerThread(thread);
    {
        std::lock_guard<std::mutex> lock(g_returnedMutex);
        g_returned.erase(::GetThreadId(thread));
    }
    ::CloseHandle(thread);
}

HANDLE WorkerEndedEvent() {
    static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

void FailWorkerThreadCreationForTesting(bool fail) { g_failCreation.store(fail); }
