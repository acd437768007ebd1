/*
 * Starts a step as soon as a JobThread is built and joins it on destruction, so whatever the step
 * captures has to outlive the object. In between, the main thread alternates one pump of the
 * output with one redraw of the progress, until the step ends or a stop request comes.
 */
#include "cli/job_thread.h"

#include <utility>

#include "split/split_job.h"

namespace {

constexpr int kRedrawMilliseconds = 100;

}  // namespace

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

JobThread::JobThread(std::function<void()> step, WithoutThread without) : m_step(std::move(step)) {
    m_thread = BeginWorkerThread(&JobThread::Run, this);
    // Here the whole step has run before the constructor returns, so Running() is false from the
    // start and WaitShowingProgress gives kNone at once.
    if (!m_thread && without == WithoutThread::kRunHere) m_step();
}

JobThread::~JobThread() {
    if (m_thread) CloseWorkerThread(m_thread);
}

unsigned WORKER_CALL JobThread::Run(void* self) {
    static_cast<JobThread*>(self)->m_step();
    return 0;
}

bool JobThread::Running() const { return m_thread && !WorkerThreadEnded(m_thread); }

console::StopRequest JobThread::WaitShowingProgress(Messages& messages, const char* phase,
                                                    StatusText* status,
                                                    std::chrono::steady_clock::time_point start,
                                                    CSplitRun& run, const VerifyCounters* checked) {
    console::StopRequest request = console::StopRequest::kNone;
    while (Running()) {
        request = messages.Pump(kRedrawMilliseconds, [&] { return !Running(); });
        if (request != console::StopRequest::kNone) {
            // Leaving the loop does not wait for the step to end; the destructor does.
            StopSplitWorker(run);
            break;
        }
        messages.Progress(phase, status ? status->Text() : CString(_T("Checking")),
                          SecondsSince(start), run.counters, checked);
    }
    return request;
}
