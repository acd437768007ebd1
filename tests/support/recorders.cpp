/*
 * Stands in for the window, progress bar, error boxes and observer of a split job and records what
 * the job does to them. The window fakes write text entries to one shared log, whose order tests
 * can compare, while the observer keeps its own lists. JobTest installs the fakes in the job's
 * globals, runs the job on the calling thread or through its worker, and takes them out again once
 * the worker has ended. Mutexes guard the log, window, box and observer state, since a worker may
 * call in while a test reads.
 */
#include "tests/support/recorders.h"

#include <algorithm>
#include <chrono>

namespace testing_support {

std::string U8(const CString& text) { return ToUtf8(text); }

void ReportLog::Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
}

// Returns a copy, so a caller can walk through the entries while other threads go on adding.
std::vector<std::string> ReportLog::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<std::string> ReportLog::EntriesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    // Entries() takes the mutex itself, so this method must not hold it. An entry shorter than the
    // prefix does not match.
    for (const std::string& entry : Entries()) {
        if (entry.compare(0, prefix.size(), prefix) == 0) matching.push_back(entry);
    }
    return matching;
}

void ReportLog::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

void RecordingProgress::SetWindowText(const CString& text) {
    m_log.Add("progress text " + U8(text));
}

BOOL RecordingProgress::EnableWindow(BOOL bEnable) {
    m_log.Add("progress enable " + std::to_string(bEnable));
    // Always reports that the bar was not disabled before; no enabled state is kept for it.
    return FALSE;
}

void RecordingProgress::SetRange(int nLower, int nUpper) {
    m_upper = nUpper;
    m_log.Add("range " + std::to_string(nLower) + " " + std::to_string(nUpper));
}

int RecordingProgress::StepIt() {
    const int previous = m_position;
    // Stops at the upper end of the range: with a range up to 3, a step at 3 stays at 3. The step
    // is logged all the same, so the log counts calls, not movement.
    if (m_position < m_upper) ++m_position;
    m_log.Add("step");
    return previous;
}

int RecordingProgress::SetPos(int nPos) {
    const int previous = m_position;
    m_position = nPos;
    m_log.Add("pos " + std::to_string(nPos));
    return previous;
}

void RecordingWindow::SetWindowText(const CString& text) {
    {
        // Stored before it is logged, so a test that has seen the entry finds this text or a newer
        // one in Text().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = text;
    }
    m_log.Add(m_prefix + U8(text));
}

BOOL RecordingWindow::EnableWindow(BOOL bEnable) {
    bool wasEnabled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wasEnabled = m_enabled;
        m_enabled = bEnable != FALSE;
    }
    m_log.Add(m_prefix + std::to_string(bEnable));
    // Follows the Windows convention, where a nonzero result means the window was disabled before
    // the call.
    return wasEnabled ? FALSE : TRUE;
}

CString RecordingWindow::Text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

bool RecordingWindow::Enabled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled;
}

void RecordingErrorBoxes::ShowOwned(CWnd* owner, const CString& text, const CString& caption) {
    m_log.Add("owned-box " + U8(caption) + " | " + U8(text));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastOwner = owner;
}

CWnd* RecordingErrorBoxes::OwnerOfLastOwnedBox() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastOwner;
}

// Shows a fake box and, while boxes are held, blocks the calling thread until Release() or the
// stop. The wake object lives on this stack, so m_wake may point to it just between the two locked
// sections that set and clear it. If the stop keeps the box from being shown, nothing is logged or
// counted.
void RecordingErrorBoxes::ShowOwnerless(const CString& text, const CString& caption,
                                        CStopFlag& stop) {
    // Release() and a stop both wake a held box.
    CStopWake wake(stop);
    const bool shown = stop.RunUnlessRaised([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxUp = true;
        m_released = false;
        m_wake = &wake;
        // Keeps the peak of boxes up together: two overlapping callers raise m_upNow to 2, and
        // m_mostUp stays 2 after both have gone.
        m_mostUp = std::max(m_mostUp, ++m_upNow);
        // Logged only once the box can be released: a test that sees it in the log and calls
        // Release() at once must not find no box to wake.
        m_log.Add("box " + U8(caption) + " | " + U8(text));
    });
    if (!shown) return;
    bool held;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.notify_all();
        // Read once per box, so HoldBoxes(false) does not free a box that is already waiting; that
        // takes Release().
        held = m_hold;
    }
    if (held) {
        // Wait for Release() or the stop, as a worker waits in a real box.
        std::unique_lock<std::mutex> lock(wake.Mutex());
        wake.Wait(lock, [&] { return m_released.load(); });
    }
    // Clearing m_wake under the mutex Release() also takes keeps Release() from notifying a wake
    // that is being destroyed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxUp = false;
    --m_upNow;
    m_wake = nullptr;
    m_changed.notify_all();
}

int RecordingErrorBoxes::MostUpAtOnce() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostUp;
}

void RecordingErrorBoxes::HoldBoxes(bool hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
}

// Returns at once if a box is already up, and false after the time limit. Hold boxes first: one
// that is not held may be gone again before the waiting thread gets to look.
bool RecordingErrorBoxes::WaitForBoxShown(double seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_boxUp; });
}

void RecordingErrorBoxes::Release() {
    // Under m_mutex the held box cannot return and take its wake with it.
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no box up this does nothing and is not remembered, since the next box resets m_released
    // when it appears.
    if (m_wake) m_wake->Notify([&] { m_released = true; });
}

bool RecordingErrorBoxes::BoxUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxUp;
}

// Creates both folders and points the job's globals at this fixture's fakes. Those pointers are
// valid just as long as the fixture, so the destructor has to clear them.
JobTest::JobTest() : m_src(m_temp / _T("src")), m_out(m_temp / _T("out")) {
    MakeDirs(m_src);
    MakeDirs(m_out);
    // An earlier test in this process may have left its lists.
    m_run = ResetSplitState(m_src, m_out);
    g_pProgress = &m_progress;
    g_pStateText = &m_status;
    g_pStartBtn = &m_startButton;
    SetErrorBoxHost(&m_boxes);
}

JobTest::~JobTest() {
    // The stop and the wait come first because a running worker may still use the fakes; the
    // globals are cleared and the run replaced after that.
    StopSplitWorker(*m_run);
    WaitSplitWorker();
    if (g_hThread) {
        CloseWorkerThread(g_hThread);
        g_hThread = nullptr;
    }
    SetErrorBoxHost(nullptr);
    g_pProgress = nullptr;
    g_pStateText = nullptr;
    g_pStartBtn = nullptr;
    // The lists of a large run are not kept for the next test.
    m_run = ResetSplitState(CString(), CString());
}

void JobTest::PrepareRun(const CString& source, const CString& target) {
    SplitSettings settings;
    settings.nCopyThreads = m_nCopyThreads;
    m_run = ResetSplitState(source, target, settings);
    // Set after the reset, which hands back the run that the job will use.
    m_run->pObserver = m_pObserver;
    m_progress.SetPos(0);
    m_startButton.EnableWindow(FALSE);
    // Cleared last, so the entries made by SetPos and EnableWindow above do not show up in the
    // test's log.
    m_log.Clear();
}

void RecordingObserver::OnSkipped(const CString& path, const CString& cause) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back("skipped " + U8(path) + " | " + U8(cause));
}

void RecordingObserver::OnFailure(FailureKind, const CString& path, const CString& text,
                                  const CString& caption, const CString& cause, const FailedAt&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back("failure " + U8(caption) + " | " + U8(text) + " | " + U8(cause));
    // Added under the same lock as the entry, so the paths stay in the order of the failure
    // entries. The kind and the place of the failure are not recorded.
    m_failurePaths.push_back(U8(path));
}

std::vector<std::string> RecordingObserver::FailurePaths() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failurePaths;
}

void RecordingObserver::OnRenamed(const CString& source, const CString& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back("renamed " + U8(source) + " | " + U8(name));
}

std::vector<std::string> RecordingObserver::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

// Runs both phases on the calling thread, collecting before splitting, so the results are complete
// on return.
void JobTest::RunDirect(const CString& source, const CString& target) {
    PrepareRun(source, target);
    CollectFiles(*m_run);
    SplitFiles(*m_run);
}

void JobTest::RunWorker(const CString& source, const CString& target) {
    PrepareRun(source, target);
    // On failure this assertion returns from RunWorker() alone; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(StartSplitWorker(*m_run));
    WaitSplitWorker();
}

std::vector<std::string> JobTest::StatusTexts() const {
    std::vector<std::string> texts;
    for (const std::string& entry : m_log.EntriesStartingWith("status ")) {
        // Drops the 7 characters of "status ", so "status Done" becomes "Done".
        texts.push_back(entry.substr(7));
    }
    return texts;
}

std::vector<std::string> JobTest::Boxes() const {
    std::vector<std::string> boxes;
    // The prefix is matched at the start, so "owned-box" entries are left out. "box Error | Disk
    // full" becomes "Error | Disk full".
    for (const std::string& entry : m_log.EntriesStartingWith("box ")) {
        boxes.push_back(entry.substr(4));
    }
    return boxes;
}

}  // namespace testing_support
