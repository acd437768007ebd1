// The worker thread: the C runtime's thread call on Windows, a standard thread on Linux.
#pragma once

// A thread's handle: the system's HANDLE on Windows, which is a void* there too, so that this
// header needs no <windows.h> and brings none of its macros to the job.
using HANDLE = void*;
#ifdef _WIN32
#define WORKER_CALL __stdcall
#else
#define WORKER_CALL
#endif

using WorkerProc = unsigned(WORKER_CALL*)(void*);

// Starts `proc(arg)` at once on a new thread with the default stack; null when no thread could be
// created.
HANDLE BeginWorkerThread(WorkerProc proc, void* arg);

// Waits until the thread has ended; returns at once for one that has ended already.
void WaitWorkerThread(HANDLE thread);

// True once the thread has ended.
bool WorkerThreadEnded(HANDLE thread);

// Waits for the thread and releases its handle.
void CloseWorkerThread(HANDLE thread);

// Makes the next thread creations fail, so that front ends can show how they handle it.
void FailWorkerThreadCreationForTesting(bool fail);
