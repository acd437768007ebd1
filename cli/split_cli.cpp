#include "cli/split_cli.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/console.h"
#include "split/split_job.h"

namespace {

constexpr int kRedrawMilliseconds = 100;

const TCHAR kUsage[] =
    _T("Usage: kestrova-split [--jobs N] SOURCE TARGET\n")
    _T("Copies every readable file under SOURCE into TARGET/data1, data2, ... of at most 5 MiB\n")
    _T("each, and lists the batch folders in TARGET/file.txt (UTF-16LE).\n")
    _T("\n")
    _T("  --jobs N   copy on N threads (1 to 16), each into batch folders of its own;\n")
    _T("             default: the cores, at most 4, and 1 where SOURCE or TARGET lies\n")
    _T("             on a rotating disk\n")
    _T("  --help     show this text\n")
    _T("  --version  show the version\n")
    _T("\n")
    _T("A file or folder that cannot be read is skipped, with a line saying why.\n")
    _T("A CR or LF in a name becomes \"_\" in its copy, with a line saying so.\n")
    _T("\n")
    _T("Exit status:\n")
    _T("  0    all files copied\n")
    _T("  1    some copy, listing or manifest failed, or some file or folder was skipped\n")
    _T("  2    bad arguments or folders, or TARGET in use by another split\n")
    _T("  129  hung up (the terminal went away)\n")
    _T("  130  interrupted (Ctrl-C)\n")
    _T("  143  terminated\n");

// Standard error shared by the progress line (main thread) and the run's messages (worker): a
// message first clears the progress line so the two never run together, and takes exactly one
// line, whatever names it holds.
class ErrorStream {
  public:
    explicit ErrorStream(bool terminal) : m_terminal(terminal) {}

    void Line(const CString& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lineShown) console::WriteError(_T("\r\x1b[K"));
        m_lineShown = false;
        console::WriteError(ShowLineBreaks(text) + _T("\n"));
    }

    void Progress(const CString& text) {
        if (!m_terminal) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        console::WriteError(_T("\r") + text + _T("\x1b[K"));
        m_lineShown = true;
    }

    void EndProgress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lineShown) console::WriteError(_T("\r\x1b[K"));
        m_lineShown = false;
    }

  private:
    std::mutex m_mutex;
    const bool m_terminal;
    bool m_lineShown = false;
};

// The status line: keeps the latest text for the progress line.
class StatusText : public CWnd {
  public:
    void SetWindowText(const CString& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = text;
    }
    BOOL EnableWindow(BOOL) override { return FALSE; }
    CString Text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

  private:
    std::mutex m_mutex;
    CString m_text;
};

// The progress bar has no picture here: the counters of the run say more on a terminal.
class SilentProgress : public CProgressCtrl {
  public:
    void SetWindowText(const CString&) override {}
    BOOL EnableWindow(BOOL) override { return FALSE; }
    void SetRange(int, int) override {}
    int StepIt() override { return 0; }
    int SetPos(int) override { return 0; }
};

// Error boxes become one line each on standard error; the run goes on at once.
class ErrorLines : public CErrorBoxHost {
  public:
    explicit ErrorLines(ErrorStream& stream) : m_stream(stream) {}
    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override {
        stop.RunUnlessRaised([&] { m_stream.Line(caption + _T(": ") + text); });
    }
    void ShowOwned(CWnd*, const CString& text, const CString& caption) override {
        m_stream.Line(caption + _T(": ") + text);
    }

  private:
    ErrorStream& m_stream;
};

// What the run reports beyond its progress, one line each on standard error: a failure with the
// system's cause, a file or folder the walk left out and why, a copy made under another name.
class RunLines : public CRunObserver {
  public:
    explicit RunLines(ErrorStream& stream) : m_stream(stream) {}
    void OnSkipped(const CString& path, const CString& cause) override {
        m_stream.Line(_T("Skipped: ") + path + WithCause(cause));
    }
    void OnFailure(const CString& text, const CString& caption, const CString& cause) override {
        m_stream.Line(caption + _T(": ") + text + WithCause(cause));
    }
    void OnRenamed(const CString& source, const CString& name) override {
        m_stream.Line(_T("Renamed: ") + source + _T(" -> ") + name);
    }

  private:
    static CString WithCause(const CString& cause) {
        return cause.empty() ? CString() : _T(": ") + cause;
    }

    ErrorStream& m_stream;
};

// The job's front-end pointers for one run: they point at this run's receivers while it lasts and
// at nothing once it is over, so no report reaches a receiver that has gone.
class RunReceivers {
  public:
    RunReceivers(CProgressCtrl& progress, CWnd& status, CErrorBoxHost& boxes,
                 CRunObserver& observer) {
        g_pProgress = &progress;
        g_pStateText = &status;
        SetErrorBoxHost(&boxes);
        g_pRunObserver = &observer;
    }
    ~RunReceivers() {
        g_pRunObserver = nullptr;
        SetErrorBoxHost(nullptr);
        g_pStateText = nullptr;
        g_pProgress = nullptr;
    }
    RunReceivers(const RunReceivers&) = delete;
    RunReceivers& operator=(const RunReceivers&) = delete;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CString FormatFixed(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return FromUtf8(buffer);
}

}  // namespace

CString FormatBytes(uint64_t bytes) {
    if (bytes < 1024) return ToDecimal(static_cast<long long>(bytes)) + _T(" B");
    static const TCHAR* const kUnits[] = {_T("KiB"), _T("MiB"), _T("GiB"), _T("TiB")};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Compared with what one decimal shows, so 1048575 bytes read 1.0 MiB and not 1024.0 KiB.
    while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    return FormatFixed(value) + _T(" ") + kUnits[unit];
}

CString FormatProgressLine(const CString& status, uint64_t filesDone, uint64_t filesTotal,
                           uint64_t bytes, double seconds) {
    // Until the first file is done the job shows no status: it is still collecting.
    if (status.empty()) {
        return _T("Collecting：") + ToDecimal(static_cast<long long>(filesTotal)) + _T(" files");
    }
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    return status + _T("  ") + ToDecimal(static_cast<long long>(filesDone)) + _T("/") +
           ToDecimal(static_cast<long long>(filesTotal)) + _T(" files  ") + FormatBytes(bytes) +
           _T("  ") + FormatBytes(static_cast<uint64_t>(rate)) + _T("/s");
}

CString ShowLineBreaks(const CString& text) {
    CString shown;
    shown.reserve(text.size());
    for (const TCHAR c : text) {
        if (c == _T('\r')) {
            shown += _T("\\r");
        } else if (c == _T('\n')) {
            shown += _T("\\n");
        } else {
            shown += c;
        }
    }
    return shown;
}

namespace {

// The refusal of a folder that fails its check, or empty when it passes: a run needs two folders
// that exist.
CString CheckFolder(const CString& path, const TCHAR* missing, const TCHAR* notFolder) {
    const int kind = path.empty() ? PATH_NONE : ProbePath(path);
    if (kind == PATH_NONE) return missing + path;
    if (kind == PATH_FILE) return notFolder + path;
    return CString();
}

// The N of "--jobs N": a whole number of copy threads from 1 to kMostJobs; 0 when `text` is none.
int ParseJobs(const CString& text) {
    constexpr int kMostJobs = 16;
    if (text.empty() || text.size() > 2) return 0;
    int jobs = 0;
    for (const TCHAR c : text) {
        if (c < _T('0') || c > _T('9')) return 0;
        jobs = jobs * 10 + (c - _T('0'));
    }
    return jobs >= 1 && jobs <= kMostJobs ? jobs : 0;
}

int ExitStatus(console::StopRequest request) {
    switch (request) {
        case console::StopRequest::kInterrupt:
            return kExitInterrupted;
        case console::StopRequest::kTerminate:
            return kExitTerminated;
        case console::StopRequest::kHangUp:
            return kExitHungUp;
        case console::StopRequest::kNone:
            break;
    }
    return kExitFailures;
}

}  // namespace

int SplitCliMain(std::vector<CString> arguments) {
    console::GuardStandardStreams();
    std::vector<CString> folders;
    int jobs = 0;  // the machine's default
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == _T("--help") || arguments[i] == _T("-h")) {
            console::WriteOut(kUsage);
            return kExitSuccess;
        }
        if (arguments[i] == _T("--version")) {
            console::WriteOut(_T("kestrova-split ") + FromUtf8(KESTROVA_VERSION) + _T("\n"));
            return kExitSuccess;
        }
        if (arguments[i] == _T("--jobs")) {
            jobs = i + 1 < arguments.size() ? ParseJobs(arguments[++i]) : 0;
            if (jobs == 0) {
                console::WriteError(_T("错误: --jobs takes a number of threads from 1 to 16\n"));
                return kExitBadInput;
            }
            continue;
        }
        folders.push_back(arguments[i]);
    }
    if (folders.size() != 2) {
        console::WriteError(kUsage);
        return kExitBadInput;
    }
    const CString& strSrcPath = folders[0];
    const CString& strDesPath = folders[1];
    // The source first: when both fail, only the source is reported.
    CString refusal =
        CheckFolder(strSrcPath, _T("错误: 源文件路径不存在: "), _T("错误: 源文件路径不是文件夹: "));
    if (refusal.empty()) {
        refusal = CheckFolder(strDesPath, _T("错误: 目标文件路径不存在: "),
                              _T("错误: 目标文件路径不是文件夹: "));
    }
    if (!refusal.empty()) {
        console::WriteError(ShowLineBreaks(refusal) + _T("\n"));
        return kExitBadInput;
    }
    // Two runs writing into one target would mix their batch folders and manifests.
    if (!AcquireSplitTarget(strDesPath)) {
        console::WriteError(
            ShowLineBreaks(_T("错误: 目标文件路径正被另一个拆分使用: ") + strDesPath) + _T("\n"));
        return kExitBadInput;
    }

    console::CatchStopRequests();
    ErrorStream stream(console::ErrorIsTerminal());
    StatusText status;
    SilentProgress progress;
    ErrorLines errorLines(stream);
    RunLines runLines(stream);
    RunReceivers receivers(progress, status, errorLines, runLines);
    ResetSplitState(strSrcPath, strDesPath, jobs);

    const auto start = std::chrono::steady_clock::now();
    if (!StartSplitWorker()) {
        stream.Line(_T("错误: 拆分线程启动失败"));
        return kExitFailures;
    }

    console::StopRequest request = console::StopRequest::kNone;
    while (SplitWorkerRunning()) {
        request = console::WaitForStop(kRedrawMilliseconds);
        if (request != console::StopRequest::kNone) {
            StopSplitWorker();
            break;
        }
        stream.Progress(FormatProgressLine(status.Text(), g_counters.nFilesDone,
                                           g_counters.nTotalFiles, g_counters.nBytesCopied,
                                           SecondsSince(start)));
    }
    WaitSplitWorker();
    stream.EndProgress();

    // A stop that arrived once the run had reached its end (file.txt written or its failure
    // reported) stopped nothing: the run is done, and its outcome decides the status.
    const bool stopped = request != console::StopRequest::kNone && !g_counters.bFinished;
    const uint64_t copied = g_counters.nFilesCopied;
    const uint64_t total = g_counters.nTotalFiles;
    const uint64_t failures = g_counters.nFailures;
    const uint64_t skipped = g_counters.nSkipped;
    CString summary = stopped ? _T("Stopped: ") : _T("Done: ");
    summary += ToDecimal(static_cast<long long>(copied)) + _T(" of ") +
               ToDecimal(static_cast<long long>(total)) + _T(" files copied into ") +
               ToDecimal(g_nBatch) +
               (g_nBatch == 1 ? _T(" batch folder, ") : _T(" batch folders, ")) +
               FormatBytes(g_counters.nBytesCopied) + _T(", ") +
               ToDecimal(static_cast<long long>(failures)) + _T(" failures, ") +
               ToDecimal(static_cast<long long>(skipped)) + _T(" skipped, ") +
               FormatFixed(SecondsSince(start)) + _T(" s");
    stream.Line(summary);

    if (stopped) return ExitStatus(request);
    if (!g_counters.bFinished) return kExitFailures;
    return failures == 0 && skipped == 0 && copied == total ? kExitSuccess : kExitFailures;
}
