#include "cli/split_cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <functional>
#include <utility>

#include "cli/json_lines.h"
#include "cli/output_queue.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "split/batch_plan.h"
#include "split/split_job.h"
#include "split/verify.h"

namespace {

constexpr int kRedrawMilliseconds = 100;

const TCHAR kUsage[] =
    _T("Usage: kestrova-split [OPTIONS] SOURCE TARGET\n")
    _T("       kestrova-split --verify [--limit SIZE] [--json] TARGET [SOURCE]\n")
    _T("Copies every readable file under SOURCE into TARGET/data1, data2, ... of at\n")
    _T("most 5 MiB each, and lists the batch folders in TARGET/file.txt (UTF-16LE).\n")
    _T("\n")
    _T("  -n, --dry-run  plan only: print the batch folders, the files larger than the\n")
    _T("                 limit and the names the split will change; write nothing\n")
    _T("  --limit SIZE   batch limit in bytes, or with K, M or G (25M = 26214400);\n")
    _T("                 default 5M\n")
    _T("  --resume       copy only the files whose copy is missing or differs in size\n")
    _T("                 or modification time; the others count as done\n")
    _T("  --link         make each entry a hard link to its source where SOURCE and\n")
    _T("                 TARGET share a file system, else copy it; a linked entry and\n")
    _T("                 its source are one file: changing one changes the other\n")
    _T("  --verify       check TARGET/file.txt against the batch folders and, with\n")
    _T("                 SOURCE, every source file against its copy, byte for byte\n")
    _T("  --json         write newline-delimited JSON objects to standard output\n")
    _T("                 instead of text\n")
    _T("  --jobs N       copy on N threads (1 to 16), each into batch folders of its\n")
    _T("                 own; default: the cores, at most 4, and 1 where SOURCE or\n")
    _T("                 TARGET lies on a rotating disk\n")
    _T("  --             end of options: what follows are folders, even if they start\n")
    _T("                 with -\n")
    _T("  --help         show this text\n")
    _T("  --version      show the version\n")
    _T("\n")
    _T("A file or folder that cannot be read is skipped, with a line saying why.\n")
    _T("A CR or LF in a name becomes \"_\" in its copy, with a line saying so.\n")
    _T("\n")
    _T("Exit status:\n")
    _T("  0    all files copied (--dry-run: planned; --verify: everything holds)\n")
    _T("  1    some copy, listing or manifest failed, or some file or folder was\n")
    _T("       skipped (--verify: something differs), or the output could not be\n")
    _T("       written (\"write error\" on standard error)\n")
    _T("  2    bad arguments or folders, TARGET in use by another split, or (--verify)\n")
    _T("       a file.txt that is missing, cut short or no manifest\n")
    _T("  129  hung up (the terminal went away)\n")
    _T("  130  interrupted (Ctrl-C)\n")
    _T("  143  terminated\n");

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

// The N of "--jobs N": a whole number of copy threads from 1 to kMostCopyThreads; 0 when `text` is
// none.
int ParseJobs(const CString& text) {
    if (text.empty() || text.size() > 2) return 0;
    int jobs = 0;
    for (const TCHAR c : text) {
        if (c < _T('0') || c > _T('9')) return 0;
        jobs = jobs * 10 + (c - _T('0'));
    }
    return jobs >= 1 && jobs <= kMostCopyThreads ? jobs : 0;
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

// What the arguments ask for.
struct CliOptions {
    bool bDryRun = false;
    bool bVerify = false;
    bool bResume = false;
    bool bLink = false;
    bool bJson = false;
    int nJobs = 0;  // the machine's default
    uint64_t nLimit = BATCH_LIMIT;
    std::vector<CString> folders;
};

// Reads the arguments into `options`. Gives -1 when the run goes ahead, else the exit code of a
// run that ends here (help, version, or a refusal already written).
int ReadArguments(const std::vector<CString>& arguments, CliOptions& options, OutputQueue& output) {
    const auto refuse = [&](const CString& text) {
        output.ErrorLine(_T("错误: ") + ShowLineBreaks(text) + _T("\n"));
        return static_cast<int>(kExitBadInput);
    };
    bool bOptionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const CString& argument = arguments[i];
        if (bOptionsEnded || argument.empty() || argument[0] != _T('-') || argument == _T("-")) {
            options.folders.push_back(argument);
            continue;
        }
        // "--name=value" gives the value with the option.
        CString name = argument;
        CString value;
        bool bHasValue = false;
        const size_t equals = argument.find(_T('='));
        if (argument.compare(0, 2, _T("--")) == 0 && equals != CString::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            bHasValue = true;
        }
        const auto takeValue = [&]() {
            if (!bHasValue && i + 1 < arguments.size()) {
                value = arguments[++i];
                bHasValue = true;
            }
            return bHasValue;
        };
        if (name == _T("--")) {
            bOptionsEnded = true;
        } else if (name == _T("--help") || name == _T("-h")) {
            output.Add(console::Stream::kOut, kUsage);
            return kExitSuccess;
        } else if (name == _T("--version")) {
            output.Add(console::Stream::kOut,
                       _T("kestrova-split ") + FromUtf8(KESTROVA_VERSION) + _T("\n"));
            return kExitSuccess;
        } else if (name == _T("--jobs")) {
            options.nJobs = takeValue() ? ParseJobs(value) : 0;
            if (options.nJobs == 0)
                return refuse(_T("--jobs takes a number of threads from 1 to 16"));
        } else if (name == _T("--limit")) {
            if (!takeValue() || !ParseSize(value, options.nLimit)) {
                return refuse(
                    _T("--limit takes a size above 0 in bytes, or with K, M or G (25M is 26214400 ")
                    _T("bytes)"));
            }
        } else if (name == _T("-n") || name == _T("--dry-run")) {
            options.bDryRun = true;
        } else if (name == _T("--verify")) {
            options.bVerify = true;
        } else if (name == _T("--resume")) {
            options.bResume = true;
        } else if (name == _T("--link")) {
            options.bLink = true;
        } else if (name == _T("--json")) {
            options.bJson = true;
        } else {
            return refuse(_T("unknown option ") + argument +
                          _T("; kestrova-split --help lists the options"));
        }
        if (bHasValue && name != _T("--jobs") && name != _T("--limit")) {
            return refuse(name + _T(" takes no value"));
        }
    }
    if (options.bVerify && (options.bDryRun || options.bResume || options.bLink)) {
        return refuse(
            _T("--verify checks a split and takes neither --dry-run, --resume nor --link"));
    }
    const size_t most = 2;
    const size_t least = options.bVerify ? 1 : 2;
    if (options.folders.size() < least || options.folders.size() > most) {
        output.ErrorLine(kUsage);
        return kExitBadInput;
    }
    return -1;
}

// Where a run's messages go: one line each on standard error, or, with --json, one JSON object
// each on standard output, through the output queue. Shared by the main thread, which draws the
// progress and writes the queue, and the job's threads, which only add to it.
class Messages {
  public:
    Messages(OutputQueue& output, bool json, bool terminal)
        : m_output(output), m_json(json), m_terminal(terminal) {}

    bool Json() const { return m_json; }

    // A line of text on standard error, or an object on standard output.
    void Line(const CString& text) { m_output.ErrorLine(ShowLineBreaks(text) + _T("\n")); }
    void Object(const JsonLine& line) {
        m_output.Add(console::Stream::kOut, FromUtf8(line.Done()));
    }
    // A line of the command's own output (the plan, the problems) on standard output.
    void Out(const CString& text) {
        m_output.EndProgress();
        m_output.Add(console::Stream::kOut, ShowLineBreaks(text) + _T("\n"));
    }

    // A job's thread calls this before it adds, outside any lock: it waits while the queue is
    // full, until the main thread has written some or a stop was requested.
    void WaitForRoom() { m_output.WaitForRoom(); }

    // The main thread writes what the streams take while it waits for a stop request, at most
    // `milliseconds` or until `done()`.
    console::StopRequest Pump(int milliseconds, const std::function<bool()>& done) {
        return m_output.Pump(milliseconds, done);
    }

    // The progress, at most every kRedrawMilliseconds: a line redrawn on a terminal, or an event.
    // Neither is made while the stream has not taken the one before: a slow reader gets fewer.
    // A check shows its own figures, `checked`, where the split shows g_counters'.
    void Progress(const char* phase, const CString& status, double seconds,
                  const VerifyCounters* checked = nullptr) {
        const uint64_t done =
            checked ? checked->nFilesChecked.load() : g_counters.nFilesDone.load();
        const uint64_t bytes =
            checked ? checked->nBytesRead.load() : g_counters.nBytesCopied.load();
        if (m_json) {
            if (!m_output.Empty(console::Stream::kOut)) return;
            // The job sets no status until its first file is done: it is still collecting.
            const bool collecting = status.empty() && std::string(phase) == "copying";
            Object(JsonLine("progress")
                       .Text("phase", FromUtf8(collecting ? "collecting" : phase))
                       .Number("files_done", done)
                       .Number("files_total", g_counters.nTotalFiles)
                       .Number("bytes", bytes)
                       .Real("seconds", seconds));
            return;
        }
        if (!m_terminal) return;
        m_output.Progress(FormatProgressLine(status, done, g_counters.nTotalFiles, bytes, seconds));
    }
    void EndProgress() { m_output.EndProgress(); }

    void Error(const char* kind, const CString& path, const CString& cause, const CString& text) {
        if (!m_json) {
            Line(text);
            return;
        }
        Object(
            JsonLine("error").Text("kind", FromUtf8(kind)).Text("path", path).Text("cause", cause));
    }

  private:
    OutputQueue& m_output;
    const bool m_json;
    const bool m_terminal;
};

const char* FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::kCopy:
            return "copy";
        case FailureKind::kListing:
            return "listing";
        case FailureKind::kManifest:
            return "manifest";
    }
    return "copy";
}

CString WithCause(const CString& cause) { return cause.empty() ? CString() : _T(": ") + cause; }

// What the run reports beyond its progress: a failure with the system's cause, a file or folder
// the walk left out and why, a copy made under another name.
class RunMessages : public CRunObserver {
  public:
    explicit RunMessages(Messages& messages) : m_messages(messages) {}
    void WaitForRoom() override { m_messages.WaitForRoom(); }
    void OnSkipped(const CString& path, const CString& cause) override {
        m_messages.Error("skipped", path, cause, _T("Skipped: ") + path + WithCause(cause));
    }
    void OnFailure(FailureKind kind, const CString& path, const CString& text,
                   const CString& caption, const CString& cause) override {
        m_messages.Error(FailureKindName(kind), path, cause,
                         caption + _T(": ") + text + WithCause(cause));
    }
    void OnRenamed(const CString& source, const CString& name) override {
        if (m_messages.Json()) {
            m_messages.Object(JsonLine("renamed").Text("path", source).Text("name", name));
            return;
        }
        m_messages.Line(_T("Renamed: ") + source + _T(" -> ") + name);
    }

  private:
    Messages& m_messages;
};

// Error boxes become messages; the run goes on at once.
class ErrorLines : public CErrorBoxHost {
  public:
    explicit ErrorLines(Messages& messages) : m_messages(messages) {}
    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override {
        m_messages.WaitForRoom();
        stop.RunUnlessRaised([&] { Show(text, caption); });
    }
    void ShowOwned(CWnd*, const CString& text, const CString& caption) override {
        m_messages.WaitForRoom();
        Show(text, caption);
    }

  private:
    void Show(const CString& text, const CString& caption) {
        m_messages.Error("copy", text, CString(), caption + _T(": ") + text);
    }
    Messages& m_messages;
};

// The receivers of one run's reports: the status line, a bar that shows nothing, and the error
// boxes and the observer's reports turned into messages; the job points at them while it lasts.
struct RunFrontEnd {
    explicit RunFrontEnd(Messages& messages)
        : errorLines(messages),
          runMessages(messages),
          receivers(progress, status, errorLines, runMessages) {}
    StatusText status;
    SilentProgress progress;
    ErrorLines errorLines;
    RunMessages runMessages;
    RunReceivers receivers;
};

// A run of the job on its own thread while the main thread draws the progress and waits for
// Ctrl-C and its kin: gives the stop request that ended it early, or kNone.
template <class Running>
console::StopRequest WaitForRun(Messages& messages, const char* phase, StatusText* status,
                                std::chrono::steady_clock::time_point start, Running&& running,
                                const VerifyCounters* checked = nullptr) {
    console::StopRequest request = console::StopRequest::kNone;
    while (running()) {
        request = messages.Pump(kRedrawMilliseconds, [&] { return !running(); });
        if (request != console::StopRequest::kNone) {
            StopSplitWorker();
            break;
        }
        messages.Progress(phase, status ? status->Text() : CString(_T("Checking")),
                          SecondsSince(start), checked);
    }
    return request;
}

}  // namespace

bool ParseSize(const CString& text, uint64_t& bytes) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= _T('0') && text[i] <= _T('9'); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - _T('0'));
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (i == 0) return false;
    unsigned shift = 0;
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case _T('K'):
            case _T('k'):
                shift = 10;
                break;
            case _T('M'):
            case _T('m'):
                shift = 20;
                break;
            case _T('G'):
            case _T('g'):
                shift = 30;
                break;
            default:
                return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    if (value == 0 || value > (UINT64_MAX >> shift)) return false;
    bytes = value << shift;
    return true;
}

namespace {

CString Count(uint64_t n, const TCHAR* one, const TCHAR* many) {
    return ToDecimal(static_cast<long long>(n)) + _T(" ") + (n == 1 ? one : many);
}

CString BytesShown(uint64_t bytes) {
    return FormatBytes(bytes) + _T(" (") + ToDecimal(static_cast<long long>(bytes)) + _T(" bytes)");
}

// The plan as kestrova-split --dry-run prints it, gathered as PlanFiles tells it.
class PlanPrinter : public CPlanReceiver {
  public:
    PlanPrinter(Messages& messages, uint64_t nLimit) : m_messages(messages), m_nLimit(nLimit) {}

    void OnBatch(int nBatch, bool bUsable) override {
        m_batches.push_back(Batch{nBatch, bUsable, 0, 0});
    }
    void OnFile(const PlannedCopy& copy) override {
        Batch& batch = m_batches.back();
        ++batch.nFiles;
        batch.nBytes += copy.nSize;
        m_nFiles++;
        m_nBytes += copy.nSize;
        if (copy.nSize > m_nLimit) m_oversize.push_back({copy.pSource, copy.nBatch, copy.nSize});
        if (copy.bRenamed) m_renamed.push_back({copy.pSource, copy.nBatch, copy.strName});
    }

    void Print() {
        const uint64_t fewest = (m_nBytes + m_nLimit - 1) / m_nLimit;
        if (m_messages.Json()) {
            for (const Batch& batch : m_batches) {
                m_messages.Object(JsonLine("batch")
                                      .Text("name", BatchFolderName(batch.nBatch))
                                      .Number("files", batch.nFiles)
                                      .Number("bytes", batch.nBytes)
                                      .Bool("usable", batch.bUsable));
            }
            for (const Oversize& file : m_oversize) {
                m_messages.Object(JsonLine("oversize")
                                      .Text("path", *file.pSource)
                                      .Number("bytes", file.nSize)
                                      .Text("batch", BatchFolderName(file.nBatch)));
            }
            for (const Renamed& file : m_renamed) {
                m_messages.Object(JsonLine("rename")
                                      .Text("path", *file.pSource)
                                      .Text("batch", BatchFolderName(file.nBatch))
                                      .Text("name", file.strName));
            }
            m_totalLine = JsonLine("summary");
            m_totalLine.Text("status", _T("planned"))
                .Number("files", m_nFiles)
                .Number("bytes", m_nBytes)
                .Number("batch_folders", m_batches.size())
                .Number("fewest_batch_folders", fewest)
                .Number("limit", m_nLimit)
                .Number("skipped", g_counters.nSkipped);
            return;
        }
        for (const Batch& batch : m_batches) {
            m_messages.Out(
                BatchFolderName(batch.nBatch) + _T("  ") +
                Count(batch.nFiles, _T("file"), _T("files")) + _T("  ") + BytesShown(batch.nBytes) +
                (batch.bUsable ? _T("") : _T("  (not a real folder: its copies would fail)")));
        }
        if (!m_oversize.empty()) {
            m_messages.Out(
                _T("Larger than the limit (each in a batch folder of its own, or in the ")
                _T("last one):"));
            for (const Oversize& file : m_oversize) {
                m_messages.Out(_T("  ") + *file.pSource + _T("  ") + FormatBytes(file.nSize) +
                               _T(" -> ") + BatchFolderName(file.nBatch));
            }
        }
        if (!m_renamed.empty()) {
            m_messages.Out(_T("Names the split changes:"));
            for (const Renamed& file : m_renamed) {
                m_messages.Out(_T("  ") + *file.pSource + _T(" -> ") +
                               BatchFolderName(file.nBatch) + kPathSeparator + file.strName);
            }
        }
        m_messages.Out(_T("Total: ") + Count(m_nFiles, _T("file"), _T("files")) + _T(", ") +
                       BytesShown(m_nBytes) + _T(", ") +
                       Count(m_batches.size(), _T("batch folder"), _T("batch folders")) +
                       _T("; the total alone fills at least ") +
                       ToDecimal(static_cast<long long>(fewest)) + _T(" of ") +
                       FormatBytes(m_nLimit));
    }

    // The summary object of --json, once Print() has run.
    JsonLine& Summary() { return m_totalLine; }

  private:
    struct Batch {
        int nBatch;
        bool bUsable;
        uint64_t nFiles;
        uint64_t nBytes;
    };
    struct Oversize {
        const CString* pSource;
        int nBatch;
        uint64_t nSize;
    };
    struct Renamed {
        const CString* pSource;
        int nBatch;
        CString strName;
    };
    Messages& m_messages;
    const uint64_t m_nLimit;
    std::vector<Batch> m_batches;
    std::vector<Oversize> m_oversize;
    std::vector<Renamed> m_renamed;
    uint64_t m_nFiles = 0;
    uint64_t m_nBytes = 0;
    JsonLine m_totalLine{"summary"};
};

// A job step run on a worker thread of its own, whose end wakes the wait for stop requests;
// joined when it goes out of scope.
class JobThread {
  public:
    explicit JobThread(std::function<void()> step) : m_step(std::move(step)) {
        m_thread = BeginWorkerThread(&JobThread::Run, this);
        if (!m_thread) m_step();  // no thread to be had: the step runs here, unstoppable
    }
    ~JobThread() {
        if (m_thread) CloseWorkerThread(m_thread);
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;
    bool Running() const { return m_thread && !WorkerThreadEnded(m_thread); }

  private:
    static unsigned WORKER_CALL Run(void* self) {
        static_cast<JobThread*>(self)->m_step();
        return 0;
    }
    std::function<void()> m_step;
    HANDLE m_thread = nullptr;
};

// kestrova-split --dry-run: collects and plans, and prints the plan.
int RunPlan(const CliOptions& options, Messages& messages) {
    const CString& strSrcPath = options.folders[0];
    const CString& strDesPath = options.folders[1];
    RunFrontEnd frontEnd(messages);
    ResetSplitState(strSrcPath, strDesPath);
    g_folders.nBatchLimit = options.nLimit;
    PlanPrinter printer(messages, options.nLimit);
    const auto start = std::chrono::steady_clock::now();
    bool planned = false;
    console::StopRequest request;
    {
        JobThread job([&] {
            CollectFiles(strSrcPath, strDesPath);
            g_counters.nTotalFiles = g_vecFiles.size();
            planned = PlanFiles(g_vecFiles, g_targetSources, strDesPath, options.nLimit, printer)
                          .has_value();
        });
        request = WaitForRun(messages, "planning", &frontEnd.status, start,
                             [&] { return job.Running(); });
    }
    messages.EndProgress();
    if (request != console::StopRequest::kNone || !planned) {
        if (messages.Json()) {
            messages.Object(JsonLine("summary")
                                .Text("status", _T("stopped"))
                                .Number("exit_code", static_cast<uint64_t>(ExitStatus(request))));
        } else {
            messages.Line(_T("Stopped before the plan was complete"));
        }
        return ExitStatus(request);
    }
    printer.Print();
    const int exitCode = g_counters.nSkipped == 0 ? kExitSuccess : kExitFailures;
    if (messages.Json()) {
        messages.Object(printer.Summary().Number("exit_code", static_cast<uint64_t>(exitCode)));
    }
    return exitCode;
}

// The problems of kestrova-split --verify, printed as they are found.
class ProblemPrinter : public CVerifyReceiver {
  public:
    explicit ProblemPrinter(Messages& messages) : m_messages(messages) {}
    void OnProblem(const VerifyProblem& problem) override {
        m_messages.WaitForRoom();
        if (m_messages.Json()) {
            JsonLine line("problem");
            line.Text("kind", ProblemKindName(problem.kind)).Text("path", problem.strPath);
            if (!problem.strSource.empty()) line.Text("source", problem.strSource);
            if (!problem.strCause.empty()) line.Text("cause", problem.strCause);
            m_messages.Object(line);
            return;
        }
        CString text = ProblemKindName(problem.kind) + _T(": ") + problem.strPath;
        if (!problem.strSource.empty()) text += _T(" (source ") + problem.strSource + _T(")");
        m_messages.Out(text + WithCause(problem.strCause));
    }

  private:
    Messages& m_messages;
};

// Whether one folder is the other or lies inside it, links followed.
bool FoldersOverlap(const CString& a, const CString& b) {
    std::vector<fsvc::FolderId> aboveA;
    std::vector<fsvc::FolderId> aboveB;
    if (!fsvc::GetAncestorIds(a, aboveA) || !fsvc::GetAncestorIds(b, aboveB)) return false;
    if (aboveA.empty() || aboveB.empty()) return false;
    return std::find(aboveA.begin(), aboveA.end(), aboveB.front()) != aboveA.end() ||
           std::find(aboveB.begin(), aboveB.end(), aboveA.front()) != aboveB.end();
}

// kestrova-split --verify TARGET [SOURCE].
int RunVerify(const CliOptions& options, Messages& messages) {
    const CString& strDesPath = options.folders[0];
    const CString strSrcPath = options.folders.size() > 1 ? options.folders[1] : CString();
    CString refusal = CheckFolder(strDesPath, _T("错误: 目标文件路径不存在: "),
                                  _T("错误: 目标文件路径不是文件夹: "));
    if (refusal.empty() && !strSrcPath.empty()) {
        refusal = CheckFolder(strSrcPath, _T("错误: 源文件路径不存在: "),
                              _T("错误: 源文件路径不是文件夹: "));
    }
    // Copies inside the source would be collected as source files, and sources inside the
    // target found as entries no plan names: such a check could only report what is not so.
    if (refusal.empty() && !strSrcPath.empty() && FoldersOverlap(strSrcPath, strDesPath)) {
        refusal = _T("错误: --verify needs a SOURCE and a TARGET that do not lie in each other");
    }
    // A split still writing would show as missing and extra entries that are no fault. Where no
    // lock can exist (a read-only disk) nothing writes, and the check runs.
    if (refusal.empty() && fsvc::TargetLock::HeldNow(strDesPath)) {
        refusal = _T("错误: 目标文件路径正被另一个拆分使用: ") + strDesPath;
    }
    if (!refusal.empty()) {
        messages.Line(refusal);
        return kExitBadInput;
    }
    RunFrontEnd frontEnd(messages);
    ResetSplitState(strSrcPath, strDesPath);
    g_folders.nBatchLimit = options.nLimit;
    ProblemPrinter printer(messages);
    VerifySummary summary;
    ManifestRead manifest = ManifestRead::kRead;
    VerifyCounters counters;
    VerifyResult result = VerifyResult::kStopped;
    const auto start = std::chrono::steady_clock::now();
    console::StopRequest request;
    {
        JobThread job([&] {
            result = VerifySplit(strDesPath, strSrcPath, printer, summary, manifest, counters);
        });
        request = WaitForRun(
            messages, "checking", nullptr, start, [&] { return job.Running(); }, &counters);
    }
    messages.EndProgress();
    const CString strManifest = strDesPath + kPathSeparator + _T("file.txt");
    int exitCode = kExitSuccess;
    const TCHAR* statusWord = _T("verified");
    if (request != console::StopRequest::kNone || result == VerifyResult::kStopped) {
        exitCode = ExitStatus(request);
        statusWord = _T("stopped");
    } else if (result == VerifyResult::kBadManifest) {
        exitCode = kExitBadInput;
        statusWord = _T("bad manifest");
        const CString cause = ManifestReadText(manifest);
        messages.Error("manifest", strManifest, cause,
                       _T("错误: ") + strManifest + _T(": ") + cause);
    } else if (summary.Problems() != 0) {
        exitCode = kExitFailures;
        statusWord = _T("differs");
    } else if (g_counters.nSkipped != 0) {
        // What was checked holds; what the walk could not read was not checked.
        exitCode = kExitFailures;
        statusWord = _T("verified, skipped");
    }
    const double seconds = SecondsSince(start);
    if (messages.Json()) {
        messages.Object(JsonLine("summary")
                            .Text("status", statusWord)
                            .Number("folders", summary.nFolders)
                            .Number("entries", summary.nEntries)
                            .Number("source_files", summary.nSourceFiles)
                            .Number("missing", summary.nProblems[0])
                            .Number("extra", summary.nProblems[1])
                            .Number("different", summary.nProblems[2])
                            .Number("unlisted", summary.nProblems[3])
                            .Number("listed_twice", summary.nProblems[4])
                            .Number("skipped", g_counters.nSkipped)
                            .Number("bytes_read", counters.nBytesRead)
                            .Real("seconds", seconds)
                            .Number("exit_code", static_cast<uint64_t>(exitCode)));
        return exitCode;
    }
    if (result == VerifyResult::kChecked && request == console::StopRequest::kNone) {
        CString text = exitCode == kExitSuccess ? _T("Verified: ") : _T("Differs: ");
        if (summary.Problems() == 0 && g_counters.nSkipped != 0) {
            text = _T("Verified, ") +
                   Count(g_counters.nSkipped, _T("source file"), _T("source files")) +
                   _T(" skipped: ");
        }
        text += Count(summary.nFolders, _T("batch folder"), _T("batch folders")) + _T(", ") +
                Count(summary.nEntries, _T("entry"), _T("entries")) + _T(" listed");
        if (!strSrcPath.empty()) {
            text += _T(", ") + Count(summary.nSourceFiles, _T("source file"), _T("source files")) +
                    _T(" compared");
        }
        text += _T("; ") + Count(summary.nProblems[0], _T("missing"), _T("missing")) + _T(", ") +
                Count(summary.nProblems[1], _T("extra"), _T("extra")) + _T(", ") +
                Count(summary.nProblems[2], _T("different"), _T("different")) + _T(", ") +
                Count(summary.nProblems[3], _T("unlisted"), _T("unlisted")) + _T(", ") +
                Count(summary.nProblems[4], _T("listed twice"), _T("listed twice")) + _T(", ") +
                Count(g_counters.nSkipped, _T("skipped"), _T("skipped")) + _T(", ") +
                FormatFixed(seconds) + _T(" s");
        messages.Out(text);
    } else if (result == VerifyResult::kStopped || request != console::StopRequest::kNone) {
        messages.Line(_T("Stopped before the check was complete"));
    }
    return exitCode;
}

// kestrova-split SOURCE TARGET, with --resume, --link and --jobs.
int RunSplit(const CliOptions& options, Messages& messages) {
    const CString& strSrcPath = options.folders[0];
    const CString& strDesPath = options.folders[1];
    // Two runs writing into one target would mix their batch folders and manifests.
    const TargetClaim claim = AcquireSplitTarget(strDesPath);
    if (claim != TargetClaim::kTaken) {
        // A run that cannot lock its target would not keep a second one out: it does not start.
        messages.Line(claim == TargetClaim::kInUse
                          ? _T("错误: 目标文件路径正被另一个拆分使用: ") + strDesPath
                          : _T("错误: 目标文件路径无法使用: ") + strDesPath + _T(": ") +
                                fsvc::ErrorText(fsvc::LastError()));
        return kExitBadInput;
    }

    RunFrontEnd frontEnd(messages);
    ResetSplitState(strSrcPath, strDesPath, options.nJobs);
    g_folders.nBatchLimit = options.nLimit;
    g_folders.bResume = options.bResume;
    g_folders.bLink = options.bLink;

    const auto start = std::chrono::steady_clock::now();
    if (!StartSplitWorker()) {
        messages.Error("start", strDesPath, CString(), _T("错误: 拆分线程启动失败"));
        return kExitFailures;
    }
    const console::StopRequest request = WaitForRun(messages, "copying", &frontEnd.status, start,
                                                    [] { return SplitWorkerRunning(); });
    WaitSplitWorker();
    messages.EndProgress();

    // A stop that arrived once the run had reached its end (file.txt written or its failure
    // reported) stopped nothing: the run is done, and its outcome decides the status.
    const bool stopped = request != console::StopRequest::kNone && !g_counters.bFinished;
    const uint64_t copied = g_counters.nFilesCopied;
    const uint64_t total = g_counters.nTotalFiles;
    const uint64_t failures = g_counters.nFailures;
    const uint64_t skipped = g_counters.nSkipped;
    int exitCode = kExitFailures;
    if (stopped) {
        exitCode = ExitStatus(request);
    } else if (g_counters.bFinished && failures == 0 && skipped == 0 && copied == total) {
        exitCode = kExitSuccess;
    }
    const double seconds = SecondsSince(start);
    if (messages.Json()) {
        JsonLine line("summary");
        line.Text("status", stopped ? _T("stopped") : _T("done"))
            .Number("files_total", total)
            .Number("files_in_place", copied)
            .Number("files_already_there", g_counters.nAlreadyThere)
            .Number("files_linked", g_counters.nLinked)
            .Number("files_copied_not_linked", g_counters.nNotLinked)
            .Number("failures", failures)
            .Number("skipped", skipped)
            .Number("batch_folders", static_cast<uint64_t>(g_nBatch))
            .Number("bytes_copied", g_counters.nBytesCopied)
            .Real("seconds", seconds)
            .Number("exit_code", static_cast<uint64_t>(exitCode));
        messages.Object(line);
        return exitCode;
    }
    CString summary = stopped ? _T("Stopped: ") : _T("Done: ");
    summary +=
        ToDecimal(static_cast<long long>(copied)) + _T(" of ") +
        ToDecimal(static_cast<long long>(total)) +
        // Files linked or found there already are in place without a copy of this run.
        (options.bLink || options.bResume ? _T(" files in place in ") : _T(" files copied into ")) +
        ToDecimal(g_nBatch) + (g_nBatch == 1 ? _T(" batch folder, ") : _T(" batch folders, ")) +
        FormatBytes(g_counters.nBytesCopied) + _T(", ") +
        ToDecimal(static_cast<long long>(failures)) + _T(" failures, ") +
        ToDecimal(static_cast<long long>(skipped)) + _T(" skipped, ");
    if (options.bResume) {
        summary += ToDecimal(static_cast<long long>(g_counters.nAlreadyThere.load())) +
                   _T(" already there, ");
    }
    if (options.bLink) {
        summary += ToDecimal(static_cast<long long>(g_counters.nLinked.load())) + _T(" linked, ") +
                   ToDecimal(static_cast<long long>(g_counters.nNotLinked.load())) +
                   _T(" copied instead, ");
    }
    summary += FormatFixed(seconds) + _T(" s");
    messages.Line(summary);
    return exitCode;
}

// The exit code of a run that ended with `exitCode` once its output is written: a write that
// failed makes a success a failure (the run's own failures and refusals, and a stop, keep their
// codes); a stop that left output unwritten gives the stop's code.
int FinishOutput(OutputQueue& output, int exitCode) {
    output.Finish();
    if (output.Dropped() && (exitCode == kExitSuccess || exitCode == kExitFailures)) {
        return ExitStatus(output.StopRequest());
    }
    if (output.WriteError() != 0 && exitCode == kExitSuccess) return kExitFailures;
    return exitCode;
}

int RunCommand(const std::vector<CString>& arguments, OutputQueue& output) {
    CliOptions options;
    const int ended = ReadArguments(arguments, options, output);
    if (ended >= 0) return ended;
    Messages messages(output, options.bJson, console::ErrorIsTerminal() && !options.bJson);
    if (!options.bVerify) {
        const CString& strSrcPath = options.folders[0];
        const CString& strDesPath = options.folders[1];
        // The source first: when both fail, only the source is reported.
        CString refusal = CheckFolder(strSrcPath, _T("错误: 源文件路径不存在: "),
                                      _T("错误: 源文件路径不是文件夹: "));
        if (refusal.empty()) {
            refusal = CheckFolder(strDesPath, _T("错误: 目标文件路径不存在: "),
                                  _T("错误: 目标文件路径不是文件夹: "));
        }
        if (!refusal.empty()) {
            messages.Line(refusal);
            return kExitBadInput;
        }
    }
    if (options.bVerify) return RunVerify(options, messages);
    if (options.bDryRun) return RunPlan(options, messages);
    return RunSplit(options, messages);
}

}  // namespace

int SplitCliMain(std::vector<CString> arguments) {
    console::GuardStandardStreams();
    // First, so that a stop request reaches the program while it waits for any stream, the help
    // text's included.
    console::CatchStopRequests();
    OutputQueue output;
    return FinishOutput(output, RunCommand(arguments, output));
}
