// The command line waits for stop requests between redraws; on Windows the end of the worker
// ends that wait too, so the command line ends as soon as its run does, and finds the worker
// ended when it looks.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/console.h"
#include "platform/thread.h"

namespace {

// The worker waits for the test's go-ahead, so that the wait below has begun before it ends.
unsigned WORKER_CALL WaitForRelease(void* release) {
    ::WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
    return 0;
}

TEST(WorkerWakeWin32Test, EndOfTheWorkerEndsTheWaitForStopRequests) {
    console::CatchStopRequests();
    const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    // Several rounds, since a worker seen running just after the wake-up is a matter of timing.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ::ResetEvent(release);
        // A wake-up left by a worker of an earlier test is taken first.
        console::WaitForStop(0);
        const HANDLE worker = BeginWorkerThread(WaitForRelease, release);
        ASSERT_NE(worker, nullptr);
        EXPECT_FALSE(WorkerThreadEnded(worker));

        // A timeout this long is never reached when the end wakes the wait; a missing wake-up
        // shows as the whole timeout passing.
        ::SetEvent(release);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(console::WaitForStop(60000), console::StopRequest::kNone);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(WorkerThreadEnded(worker)) << "woken before the worker had ended";
        EXPECT_LT(waited, std::chrono::seconds(30)) << "the worker's end did not end the wait";
        CloseWorkerThread(worker);
    }
    ::CloseHandle(release);
}

}  // namespace
