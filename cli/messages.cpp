/*
 * Turns each message into either a text line or a JSON object and adds it to the output queue,
 * which writes it later. Errors and progress pick their form here by the JSON flag, while Notice,
 * Out and Object each have one fixed form and leave the choice to the caller.
 */
#include "cli/messages.h"

#include <string>

#include "cli/text_format.h"
#include "split/split_job.h"

void Messages::Notice(const CString& text) { m_output.ErrorLine(ShowLineBreaks(text) + _T("\n")); }

void Messages::Object(const JsonLine& line) {
    m_output.Enqueue(console::Stream::kOut, FromUtf8(line.Done()));
}

void Messages::Out(const CString& text) {
    // Adding to standard output does not clear a progress line, which lives on standard error, so
    // it is ended first.
    m_output.EndProgress();
    m_output.Enqueue(console::Stream::kOut, ShowLineBreaks(text) + _T("\n"));
}

void Messages::Error(const char* kind, const CString& path, const CString& cause,
                     const CString& text, const FailedAt* at) {
    // As text, only `text` is shown: kind, path, cause and side serve the JSON object alone.
    if (!m_json) {
        Notice(text);
        return;
    }
    JsonLine line("error");
    line.Text("kind", FromUtf8(kind)).Text("path", path).Text("cause", cause);
    // Added after the fields every error has, so that a reader of those finds them as before.
    if (at && at->side != FailedAt::Side::kNone) {
        const TCHAR* side = at->side == FailedAt::Side::kSource ? _T("source")
                            : at->side == FailedAt::Side::kCopy ? _T("copy")
                                                                : _T("batch_folder");
        line.Text("side", side).Text("failed_path", at->strPath);
    }
    Object(line);
}

void Messages::Progress(const char* phase, const CString& status, double seconds,
                        const SplitCounters& counters, const VerifyCounters* checked) {
    const uint64_t done = checked ? checked->nFilesChecked.load() : counters.nFilesDone.load();
    const uint64_t bytes = checked ? checked->nBytesRead.load() : counters.nBytesCopied.load();
    if (m_json) {
        // Checked before the object is built: while an earlier object still waits, this one is
        // left out and a later call carries newer figures.
        if (!m_output.Empty(console::Stream::kOut)) return;
        // The job sets no status until its first file is done: it is still collecting.
        const bool collecting = status.empty() && std::string(phase) == "copying";
        Object(JsonLine("progress")
                   .Text("phase", FromUtf8(collecting ? "collecting" : phase))
                   .Number("files_done", done)
                   .Number("files_total", counters.nTotalFiles)
                   .Number("bytes", bytes)
                   .Real("seconds", seconds));
        return;
    }
    // Without a terminal nothing is drawn, so a redirected standard error gets no redraw
    // sequences.
    if (!m_terminal) return;
    m_output.Progress(FormatProgressLine(status, done, counters.nTotalFiles, bytes, seconds));
}
