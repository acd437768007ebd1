#include "tests/ui/dialog_fixture.h"

#include <chrono>

#include "platform/thread.h"

namespace testing_support {

namespace {
// Far beyond any hold a test makes on purpose.
constexpr std::chrono::seconds kGateSafetyLimit(30);
}  // namespace

WorkerEndGate::WorkerEndGate() {
    SetWorkerEndHookForTesting([this] { Pass(); });
}

WorkerEndGate::~WorkerEndGate() {
    Open();
    if (g_hThread) WaitSplitWorker();
    SetWorkerEndHookForTesting(nullptr);
}

void WorkerEndGate::Open() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
    }
    m_opened.notify_all();
}

int WorkerEndGate::Reached() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reached;
}

bool WorkerEndGate::Overrun() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_overrun;
}

void WorkerEndGate::Pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_reached;
    if (!m_opened.wait_for(lock, kGateSafetyLimit, [&] { return m_open; })) m_overrun = true;
}

DialogTest::DialogTest()
    : m_src(m_temp / _T("src")),
      m_out(m_temp / _T("out")),
      m_iniPath(UseTestSettingsFile(m_temp.Path())),
      m_realBoxes(GetErrorBoxHost()),
      m_realPicker(GetFolderPicker()) {
    MakeDirs(m_src);
    MakeDirs(m_out);
    SetErrorBoxHost(&m_boxes);
    SetFolderPicker(&m_picker);
    // The window copies on the machine's default number of threads: several here, whatever disk
    // the machine has.
    SetDefaultCopyThreadsForTesting(3);
}

void DialogTest::BuildSlowSource(const CString& src) {
    for (int i = 0; i + 1 < kSlowSourceFiles; ++i) {
        WriteSizedFile(Join(src, _T("f") + ToDecimal(i)), 1000, i);
    }
    WriteSparseFile(Join(src, _T("zz-large.bin")), StoppedCopySize(8ull << 30));
}

bool DialogTest::WaitForSlowCopy(DialogDriver& d) {
    return d.WaitUntil([&] { return d.ProgressValue() >= kSlowSourceFiles - 1; });
}

DialogTest::~DialogTest() {
    // The next test starts as a fresh process does, without the handle of an earlier worker.
    if (g_hThread) {
        CloseWorkerThread(g_hThread);
        g_hThread = nullptr;
    }
    g_pProgress = nullptr;
    g_pStateText = nullptr;
    g_pStartBtn = nullptr;
    SetErrorBoxHost(m_realBoxes);
    SetFolderPicker(m_realPicker);
    SetDefaultCopyThreadsForTesting(0);
    ForgetTestSettingsFile();
}

BEGIN_MESSAGE_MAP(TimerCountingDialog, CKestrovaDlg)
ON_WM_TIMER()
END_MESSAGE_MAP()

void TimerCountingDialog::OnTimer(UINT_PTR nIDEvent) {
    CKestrovaDlg::OnTimer(nIDEvent);
    ++m_timerRuns;
}

INT_PTR DialogTest::Run(const std::function<void(DialogDriver&)>& script) {
    TimerCountingDialog dlg;
    m_app.m_pMainWnd = &dlg;
    m_dialog = &dlg;
    const INT_PTR result = RunDialog(dlg, script);
    m_dialog = nullptr;
    m_app.m_pMainWnd = nullptr;
    return result;
}

CString DialogTest::IniPath() const { return m_iniPath; }

void DialogTest::Remember(const std::string& source, const std::string& target) {
    WriteFile(IniPath(), SettingsFileBytes("[Kestrova]\nsrcDirPath=" + source +
                                           "\ndesDirPath=" + target + "\n"));
}

bool DialogTest::IniExists() const { return Exists(IniPath()); }

std::string DialogTest::IniText() const {
    if (!IniExists()) return "<none>";
    std::string bytes = ReadFile(IniPath());
    // A UTF-16LE file (after its byte-order mark) becomes UTF-8, as the platform writer may
    // leave one.
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
        std::u16string utf16;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            utf16.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8));
        bytes = ToUtf8(FromUtf16(utf16));
    }
    // Line ends as "\n", whichever the platform writes.
    std::string text;
    for (char c : bytes)
        if (c != '\r') text.push_back(c);
    return text;
}

bool DialogTest::WaitForRunEnd(DialogDriver& d) {
    // Once the worker has ended it records nothing more; what it recorded is then shown.
    return d.WaitUntil([] { return !SplitWorkerRunning(); }) && d.WaitForRecordedStateShown();
}

bool DialogTest::WaitForTimerRuns(DialogDriver& d, int count) {
    const int until = m_dialog->TimerRuns() + count;
    return d.WaitUntil([&] { return m_dialog->TimerRuns() >= until; });
}

std::vector<std::string> DialogTest::Boxes() const {
    std::vector<std::string> boxes;
    for (const std::string& entry : m_log.Entries()) {
        if (entry.rfind("box ", 0) == 0) boxes.push_back(entry.substr(4));
        if (entry.rfind("owned-box ", 0) == 0) boxes.push_back(entry);
    }
    return boxes;
}

}  // namespace testing_support
