/*
 * Turns what a run reports through two global pointers, an error box host and an observer into
 * calls on Messages. RunReceivers hooks its own members up in its constructor and unhooks them in
 * its destructor, so the job has to run within its lifetime. The pointers are shared by the whole
 * program, so a second live instance would take over the first one's reports. Status text takes
 * another way: it is only stored, under a lock, for whoever asks through Text().
 */
#include "cli/run_receivers.h"

#include "cli/text_format.h"

namespace {

const char* FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::kCopy:
            return "copy";
        case FailureKind::kListing:
            return "listing";
        case FailureKind::kManifest:
            return "manifest";
    }
    // A kind that matches no case is reported as a copy failure, so a name comes back on every
    // path.
    return "copy";
}

}  // namespace

void StatusText::SetWindowText(const CString& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
}

CString StatusText::Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The result is built before the lock is released, so a SetWindowText() on another thread
    // cannot change it halfway.
    return m_text;
}

void RunMessages::OnSkipped(const CString& path, const CString& cause) {
    m_messages.Error("skipped", path, cause, _T("Skipped: ") + path + WithCause(cause));
}

void RunMessages::OnFailure(FailureKind kind, const CString& path, const CString& text,
                            const CString& caption, const CString& cause, const FailedAt& at) {
    // The source's side needs no path again: the line starts with the source.
    CString where;
    switch (at.side) {
        case FailedAt::Side::kNone:
            break;
        case FailedAt::Side::kSource:
            where = _T(": source");
            break;
        case FailedAt::Side::kCopy:
            where = _T(": copy ") + at.strPath;
            break;
        case FailedAt::Side::kBatchFolder:
            where = _T(": batch folder ") + at.strPath;
            break;
    }
    m_messages.Error(FailureKindName(kind), path, cause,
                     caption + _T(": ") + text + where + WithCause(cause), &at);
}

void RunMessages::OnRenamed(const CString& source, const CString& name) {
    if (m_messages.Json()) {
        m_messages.Object(JsonLine("renamed").Text("path", source).Text("name", name));
        return;
    }
    m_messages.Notice(_T("Renamed: ") + source + _T(" -> ") + name);
}

void ErrorLines::ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) {
    // The wait stays outside RunUnlessRaised(), which then covers just the writing of the line.
    m_messages.AwaitRoom();
    stop.RunUnlessRaised([&] { Show(text, caption); });
}

void ErrorLines::ShowOwned(CWnd*, const CString& text, const CString& caption) {
    m_messages.AwaitRoom();
    Show(text, caption);
}

void ErrorLines::Show(const CString& text, const CString& caption) {
    m_messages.Error("copy", text, CString(), caption + _T(": ") + text);
}

RunReceivers::RunReceivers(Messages& messages, CSplitRun& run)
    : m_run(run), m_errorLines(messages), m_runMessages(messages) {
    g_pProgress = &m_progress;
    g_pStateText = &m_status;
    SetErrorBoxHost(&m_errorLines);
    m_run.pObserver = &m_runMessages;
}

RunReceivers::~RunReceivers() {
    // Runs before the members are destroyed, so each pointer is cleared while its receiver still
    // exists.
    m_run.pObserver = nullptr;
    SetErrorBoxHost(nullptr);
    g_pStateText = nullptr;
    g_pProgress = nullptr;
}
