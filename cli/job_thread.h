// The one way kestrova-split runs a job: on a thread of its own, while the main thread writes
// the output, draws the progress and waits for Ctrl-C and its kin.
#pragma once

#include <chrono>
#include <functional>

#include "cli/messages.h"
#include "cli/run_receivers.h"
#include "platform/console.h"
#include "platform/thread.h"

// A job step on a worker thread of its own, whose end wakes the wait for stop requests; joined
// when it goes out of scope.
class JobThread {
  public:
    // What happens where no thread can be had.
    enum class WithoutThread {
        kRunHere,  // the step runs on the calling thread, unstoppable
        kDontRun,  // the step does not run: the caller reports it
    };

    JobThread(std::function<void()> step, WithoutThread without);
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // False when no thread could be created.
    bool HasThread() const { return m_thread != nullptr; }

    // Main thread: until the step has ended, writes the output and shows the progress of `phase`
    // about every 100 ms, with the status line's text (`status`; "Checking" without one) and
    // the check's own figures where `checked` is given.
    // Gives the stop request that ended the run early, the job's stop flag raised, or kNone; the
    // thread may still be ending then, and is waited for as this goes out of scope.
    // `run` is the job's run, whose stop flag a stop request raises and whose figures the
    // progress shows.
    console::StopRequest WaitShowingProgress(Messages& messages, const char* phase,
                                             StatusText* status,
                                             std::chrono::steady_clock::time_point start,
                                             CSplitRun& run,
                                             const VerifyCounters* checked = nullptr);

  private:
    static unsigned WORKER_CALL Run(void* self);
    bool Running() const;

    std::function<void()> m_step;
    HANDLE m_thread = nullptr;
};

// The seconds since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start);
