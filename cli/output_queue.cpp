/*
 * Moves text from any thread to the two standard streams in two stages. Adders append to a
 * stream's inbox under the mutex; the main thread moves the inbox into its own writing buffer and
 * writes from there without the lock, so a slow stream never holds up an adder through the mutex.
 * One count, m_queued, covers both stages, and each path that adds, writes or discards text has to
 * adjust it by the same units, since the bound and the waiting workers depend on it. Index 0 is
 * standard output and 1 standard error throughout.
 */
#include "cli/output_queue.h"

#include <chrono>

#include "platform/file_system.h"

namespace {

// Returns to the first column and erases to the end of the line, without a line feed.
const TCHAR kClearLine[] = _T("\r\x1b[K");

}  // namespace

// The constructing thread becomes the main thread for good, so the queue has to be built on the
// thread that will write it.
OutputQueue::OutputQueue() : m_mainThread(std::this_thread::get_id()) {}

void OutputQueue::Enqueue(console::Stream stream, const CString& text) {
    Append(stream, text, false);
}

void OutputQueue::ErrorLine(const CString& text) { Append(console::Stream::kError, text, true); }

void OutputQueue::Append(console::Stream stream, const CString& text, bool clearProgress) {
    // Done before the mutex is taken, since MakeRoom locks it itself and may wait for the streams.
    if (OnMainThread()) MakeRoom();
    const int index = Index(stream);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed[index]) return;
        // Read before the count grows: only an addition that finds nothing queued gives a wake-up.
        wake = m_queued == 0;
        if (stream == console::Stream::kError) {
            if (clearProgress && m_lineShown) {
                m_inbox[index] += kClearLine;
                // The array's length less its terminating null: 5 - 1 = 4 units, exactly what was
                // appended.
                m_queued += sizeof kClearLine / sizeof kClearLine[0] - 1;
            }
            m_lineShown = false;
        }
        m_inbox[index] += text;
        m_queued += text.size();
    }
    // The main thread may be waiting with nothing to write: it writes this now, not at its next
    // redraw.
    if (wake && !OnMainThread()) console::WakeWaiter();
}

void OutputQueue::MakeRoom() {
    // The main thread is the writer: room is made by writing, not by waiting for a worker.
    for (;;) {
        bool pending[2];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The bound is tested before an addition, not after: at 65,535 units a line of any
            // length still gets in, at 65,536 the adder makes room first.
            if (m_queued < kBound) return;
            pending[0] = Pending(0);
            pending[1] = Pending(1);
        }
        // After a stop the streams get one more chance to take text at once; the wait without a
        // time limit below is not entered.
        if (m_request != console::StopRequest::kNone) {
            WriteWhatFits();
            DropAll();
            return;
        }
        const console::StopRequest request = console::WaitForStop(-1, pending[0], pending[1]);
        if (request != console::StopRequest::kNone) OnStop(request);
        WriteWhatFits();
    }
}

void OutputQueue::Progress(const CString& text) {
    // Empty() takes the mutex itself, so it has to be called before the lock below.
    if (!Empty(console::Stream::kError)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed[1]) return;
    // The new text overwrites the old from the first column, and the erase at the end removes what
    // a longer old line leaves behind.
    const CString line = _T("\r") + text + _T("\x1b[K");
    m_inbox[1] += line;
    m_queued += line.size();
    m_lineShown = true;
}

void OutputQueue::EndProgress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_lineShown || m_failed[1]) return;
    m_inbox[1] += kClearLine;
    m_queued += sizeof kClearLine / sizeof kClearLine[0] - 1;
    m_lineShown = false;
}

bool OutputQueue::Empty(console::Stream stream) {
    const int index = Index(stream);
    // The writing buffer belongs to the main thread and needs no lock; only the inbox is shared.
    if (m_written[index] < m_writing[index].size()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inbox[index].empty();
}

// Under the lock.
bool OutputQueue::Pending(int index) {
    return m_written[index] < m_writing[index].size() || !m_inbox[index].empty();
}

void OutputQueue::AwaitRoom() {
    // The main thread makes room itself, when it adds.
    if (OnMainThread()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stop lets workers through even at the bound, so that none stays blocked while the run
    // ends.
    m_room.wait(lock, [&] { return m_stopped || m_queued < kBound; });
}

void OutputQueue::Taken(size_t units) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued -= units;
    }
    m_room.notify_all();
}

// Keeps only the first error, but marks each failing stream. Its unwritten text leaves the count
// too, or workers would wait for room that no write could ever make.
void OutputQueue::Fail(int index, int error) {
    if (m_error == 0) {
        m_error = error;
        m_errorIndex = index;
    }
    size_t dropped = m_writing[index].size() - m_written[index];
    m_writing[index].clear();
    m_written[index] = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed[index] = true;
        dropped += m_inbox[index].size();
        m_inbox[index].clear();
        m_queued -= dropped;
    }
    m_room.notify_all();
}

void OutputQueue::WriteWhatFits() {
    // Standard error first: on a terminal that shows both, a line written to standard output
    // clears the progress line on standard error first.
    for (const int index : {1, 0}) {
        const console::Stream stream = index == 0 ? console::Stream::kOut : console::Stream::kError;
        for (;;) {
            CString& writing = m_writing[index];
            {
                // Each write offers all that waits, so that one write takes all a stream has room
                // for.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_inbox[index].empty()) {
                    // Cuts off the part already written, so that new text joins directly behind
                    // the unwritten rest and the order holds. The count stays as it is, since the
                    // text only changes buffers.
                    writing.erase(0, m_written[index]);
                    m_written[index] = 0;
                    if (writing.empty()) {
                        writing.swap(m_inbox[index]);
                    } else {
                        writing += m_inbox[index];
                        m_inbox[index].clear();
                    }
                }
            }
            if (m_written[index] == writing.size()) {
                writing.clear();
                m_written[index] = 0;
                break;
            }
            const console::WriteResult result = console::WriteSome(
                stream, writing.data() + m_written[index], writing.size() - m_written[index]);
            if (result.taken > 0) {
                m_written[index] += result.taken;
                Taken(result.taken);
            }
            if (result.error != 0) {
                Fail(index, result.error);
                break;
            }
            // Nothing taken and no error means the stream is full for now; a partial write instead
            // loops to offer the rest.
            if (result.taken == 0) break;
        }
    }
}

void OutputQueue::DropAll() {
    size_t dropped = 0;
    for (int index = 0; index < 2; ++index) {
        dropped += m_writing[index].size() - m_written[index];
        m_writing[index].clear();
        m_written[index] = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CString& inbox : m_inbox) {
            dropped += inbox.size();
            inbox.clear();
        }
        // Both stages are empty here: the writing buffers were cleared above and the inboxes under
        // this lock.
        m_queued = 0;
    }
    if (dropped > 0) m_dropped = true;
    m_room.notify_all();
}

void OutputQueue::OnStop(console::StopRequest request) {
    // The first request is kept, as later ones must not change what StopRequest() reports. Workers
    // see m_stopped instead, which the mutex guards.
    if (m_request == console::StopRequest::kNone) m_request = request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_room.notify_all();
}

console::StopRequest OutputQueue::Pump(int milliseconds, const std::function<bool()>& done) {
    // A fixed deadline, so that early wake-ups for writable streams or new lines do not lengthen
    // the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Writing comes before both tests, so even a call with 0 milliseconds, or one whose job
        // has ended, writes once.
        WriteWhatFits();
        if (done()) return console::StopRequest::kNone;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return console::StopRequest::kNone;
        bool pending[2];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pending[0] = Pending(0);
            pending[1] = Pending(1);
        }
        const console::StopRequest request =
            console::WaitForStop(static_cast<int>(left), pending[0], pending[1]);
        if (request != console::StopRequest::kNone) {
            OnStop(request);
            return request;
        }
    }
}

void OutputQueue::Drain() {
    for (;;) {
        WriteWhatFits();
        bool pending[2];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pending[0] = Pending(0);
            pending[1] = Pending(1);
        }
        if (!pending[0] && !pending[1]) return;
        // A stopped run waits for no reader: what the streams did not take is left unwritten.
        if (m_request != console::StopRequest::kNone) {
            DropAll();
            return;
        }
        const console::StopRequest request = console::WaitForStop(-1, pending[0], pending[1]);
        // The loop then tries one last write before it drops the rest.
        if (request != console::StopRequest::kNone) OnStop(request);
    }
}

void OutputQueue::FinishWriting() {
    Drain();
    // With standard error itself failed, the line could not be shown.
    if (m_error == 0 || m_errorIndex == 1) return;
    ErrorLine(_T("write error: ") + fsvc::ErrorText(m_error) + _T("\n"));
    // ErrorLine only queues the message; this second pass writes it.
    Drain();
}
