// The command line's standard output and standard error as two queues that any thread adds to and
// only the main thread writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/cstring.h"

// Lines queued for the standard streams and their writing. A worker never writes: it adds whole
// lines, and may do so under the stop flag's lock, since adding never waits. The main thread
// writes them, never waiting in a write: it waits for the streams to take more and for the stop
// requests together (console::WaitForStop), so a stop reaches it whatever the reader does. The
// queue is bounded: a worker that would add past the bound first waits in AwaitRoom(), outside
// any lock, until the main thread has written enough or a stop was requested; the main thread,
// adding past it, first writes. No line is dropped, except after a stop: what the streams do not
// take at once then is left unwritten, since a stopped run waits for no reader. Each stream's
// lines are written in the order they were added.
class OutputQueue {
  public:
    // The units (bytes on POSIX, UTF-16 units on Windows) the queue holds before adders wait;
    // a single longer line is let in when the queue is empty.
    static constexpr size_t kBound = 64 * 1024;

    OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Adds `text`, whole lines, to `stream`; text for a stream that has failed is let go. Never
    // waits on a worker (which calls AwaitRoom() first). On the main thread, while the queue is
    // at its bound, writes first, waiting for the streams and the stop requests together.
    void Enqueue(console::Stream stream, const CString& text);
    // A line on standard error: the progress line, when shown, is cleared first, so that the two
    // never run together.
    void ErrorLine(const CString& text);
    // Redraws the progress line on standard error, when standard error has taken all before it;
    // otherwise this redraw is left out (a later one shows the newer figures).
    void Progress(const CString& text);
    // Clears the progress line, when shown.
    void EndProgress();
    // True when `stream` has taken all that was added to it. Main thread.
    bool Empty(console::Stream stream);

    // Returns once the queue is below its bound or a stop was requested. For a worker, before it
    // adds, outside any lock; on the main thread it returns at once.
    void AwaitRoom();

    // Main thread: writes what the streams take while it waits, up to `milliseconds` or until
    // `done()` holds, for the stop requests; gives the one that arrived, or kNone. From then on
    // the queue is stopped: AwaitRoom() returns at once and Drain() waits for no stream.
    console::StopRequest Pump(int milliseconds, const std::function<bool()>& done);

    // Main thread: writes all that is queued, for as long as the streams take it; once a stop was
    // requested, only what they take at once, and the rest is dropped.
    void Drain();

    // Main thread: Drain(), then one "write error: <cause>" line on standard error for the first
    // write that failed, unless that stream was standard error itself.
    void FinishWriting();

    // Main thread: the first stop request seen, the system's code of the first write that failed
    // (0: none), and whether lines were dropped after a stop.
    console::StopRequest StopRequest() const { return m_request; }
    int WriteError() const { return m_error; }
    bool Dropped() const { return m_dropped; }

  private:
    static int Index(console::Stream stream) { return stream == console::Stream::kOut ? 0 : 1; }
    bool OnMainThread() const { return std::this_thread::get_id() == m_mainThread; }
    // Appends under the lock; `clearProgress` first clears a progress line shown.
    void Append(console::Stream stream, const CString& text, bool clearProgress);
    bool Pending(int index);
    // Main thread: while the queue is at its bound, writes, waiting for the streams and the stop
    // requests together; once a stop was requested, drops what the streams do not take at once.
    void MakeRoom();
    // Writes each stream until it takes nothing more, fails or is empty.
    void WriteWhatFits();
    void Taken(size_t units);
    void Fail(int index, int error);
    // Lets go of all still queued; counted as dropped.
    void DropAll();
    void OnStop(console::StopRequest request);

    const std::thread::id m_mainThread;

    // Guards the inboxes, the count, the failed marks, m_stopped and m_lineShown.
    std::mutex m_mutex;
    std::condition_variable m_room;
    CString m_inbox[2];   // added and not yet taken by the main thread, per stream
    size_t m_queued = 0;  // units in the inboxes and the main thread's writing buffers
    bool m_failed[2] = {false, false};
    bool m_stopped = false;
    bool m_lineShown = false;  // the last thing added to standard error is a progress line

    // Main thread only: the text being written to each stream and how much of it is written.
    CString m_writing[2];
    size_t m_written[2] = {0, 0};
    console::StopRequest m_request = console::StopRequest::kNone;
    int m_error = 0;
    int m_errorIndex = -1;
    bool m_dropped = false;
};
