// Where a run's messages go: lines of text on the standard streams, or JSON objects.
#pragma once

#include <functional>

#include "cli/json_lines.h"
#include "cli/output_queue.h"
#include "platform/console.h"
#include "platform/cstring.h"
#include "split/split_job.h"
#include "split/verify.h"

// One line each on standard error, or, with --json, one JSON object each on standard output,
// through the output queue. Shared by the main thread, which draws the progress and writes the
// queue, and the job's threads, which only add to it.
class Messages {
  public:
    Messages(OutputQueue& output, bool json, bool terminal)
        : m_output(output), m_json(json), m_terminal(terminal) {}

    bool Json() const { return m_json; }

    // A line of text on standard error.
    void Notice(const CString& text);
    // An object on standard output.
    void Object(const JsonLine& line);
    // A line of the command's own output (the plan, the problems, the check's summary) on
    // standard output.
    void Out(const CString& text);
    // An error of `kind` at `path`: `text` on standard error, or an "error" object with the
    // system's `cause` and, where `at` tells a side, "side" and "failed_path" after them.
    void Error(const char* kind, const CString& path, const CString& cause, const CString& text,
               const FailedAt* at = nullptr);

    // A job's thread calls this before it adds, outside any lock: it waits while the queue is
    // full, until the main thread has written some or a stop was requested.
    void AwaitRoom() { m_output.AwaitRoom(); }

    // The main thread writes what the streams take while it waits for a stop request, at most
    // `milliseconds` or until `done()`.
    console::StopRequest Pump(int milliseconds, const std::function<bool()>& done) {
        return m_output.Pump(milliseconds, done);
    }

    // The progress: a line redrawn on a terminal, or a "progress" object. Neither is made while
    // the stream has not taken the one before: a slow reader gets fewer. A check shows its own
    // figures, `checked`, where the split shows its run's `counters`.
    void Progress(const char* phase, const CString& status, double seconds,
                  const SplitCounters& counters, const VerifyCounters* checked = nullptr);
    void EndProgress() { m_output.EndProgress(); }

  private:
    OutputQueue& m_output;
    const bool m_json;
    const bool m_terminal;
};
