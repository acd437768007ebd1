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
    _T("Usage: kestrova-split SOURCE TARGET\n")
    _T("Copies every readable file under SOURCE into TARGET/data1, data2, ... of at most 5 MiB\n")
    _T("each, and lists the batch folders in TARGET/file.txt (UTF-16LE).\n")
    _T("\n")
    _T("  --help     show this text\n")
    _T("  --version  show the version\n")
    _T("\n")
    _T("Exit status: 0 all files copied, 1 some copy, listing or manifest failed,\n")
    _T("2 bad arguments or folders, 130 interrupted, 143 terminated.\n");

// Standard error shared by the progress line (main thread) and the error messages (worker): a
// message first clears the progress line so the two never run together.
class ErrorStream {
  public:
    explicit ErrorStream(bool terminal) : m_terminal(terminal) {}

    void Line(const CString& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lineShown) console::WriteError(_T("\r\x1b[K"));
        m_lineShown = false;
        console::WriteError(text + _T("\n"));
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

// The start button: the worker enables it as its last step, which tells that the run completed.
class CompletionButton : public CWnd {
  public:
    void SetWindowText(const CString&) override {}
    BOOL EnableWindow(BOOL bEnable) override {
        m_enabled = bEnable != FALSE;
        return FALSE;
    }
    bool Enabled() const { return m_enabled; }

  private:
    std::atomic<bool> m_enabled{false};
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

int SplitCliMain(std::vector<CString> arguments) {
    std::vector<CString> folders;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == _T("--help") || arguments[i] == _T("-h")) {
            console::WriteOut(kUsage);
            return kExitSuccess;
        }
        if (arguments[i] == _T("--version")) {
            console::WriteOut(_T("kestrova-split ") + FromUtf8(KESTROVA_VERSION) + _T("\n"));
            return kExitSuccess;
        }
        folders.push_back(arguments[i]);
    }
    if (folders.size() != 2) {
        console::WriteError(kUsage);
        return kExitBadInput;
    }
    const CString& strSrcPath = folders[0];
    const CString& strDesPath = folders[1];
    if (strSrcPath.empty() || ProbePath(strSrcPath) == PATH_NONE) {
        console::WriteError(_T("错误: 源文件路径不存在: ") + strSrcPath + _T("\n"));
        return kExitBadInput;
    }
    if (strDesPath.empty() || ProbePath(strDesPath) == PATH_NONE) {
        console::WriteError(_T("错误: 目标文件路径不存在: ") + strDesPath + _T("\n"));
        return kExitBadInput;
    }

    console::CatchStopRequests();
    ErrorStream stream(console::ErrorIsTerminal());
    StatusText status;
    SilentProgress progress;
    CompletionButton startButton;
    ErrorLines errorLines(stream);
    SetErrorBoxHost(&errorLines);
    g_pProgress = &progress;
    g_pStateText = &status;
    g_pStartBtn = &startButton;
    ResetSplitState();
    g_folders.g_strSrcPath = strSrcPath;
    g_folders.g_strDesPath = strDesPath;

    const auto start = std::chrono::steady_clock::now();
    if (!StartSplitWorker()) {
        stream.Line(_T("错误: 拆分线程启动失败"));
        SetErrorBoxHost(nullptr);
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
    SetErrorBoxHost(nullptr);

    const uint64_t copied = g_counters.nFilesCopied;
    const uint64_t total = g_counters.nTotalFiles;
    const uint64_t failures = g_counters.nFailures;
    CString summary = request == console::StopRequest::kNone ? _T("Done: ") : _T("Stopped: ");
    summary += ToDecimal(static_cast<long long>(copied)) + _T(" of ") +
               ToDecimal(static_cast<long long>(total)) + _T(" files copied into ") +
               ToDecimal(g_nBatch) + _T(" batch folders, ") + FormatBytes(g_counters.nBytesCopied) +
               _T(", ") + ToDecimal(static_cast<long long>(failures)) + _T(" failures, ") +
               FormatFixed(SecondsSince(start)) + _T(" s");
    stream.Line(summary);

    if (request == console::StopRequest::kInterrupt) return kExitInterrupted;
    if (request == console::StopRequest::kTerminate) return kExitTerminated;
    if (!startButton.Enabled()) return kExitFailures;
    return failures == 0 && copied == total ? kExitSuccess : kExitFailures;
}
