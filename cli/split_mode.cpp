// kestrova-split SOURCE TARGET: the split itself.
#include <chrono>

#include "cli/exit_codes.h"
#include "cli/job_thread.h"
#include "cli/modes.h"
#include "cli/run_receivers.h"
#include "cli/text_format.h"
#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// What a split came to.
struct SplitOutcome {
    bool bRan = false;  // false: refused or not started, its message written already
    bool bStopped = false;
    int exitCode = kExitFailures;
    uint64_t nTotal = 0;
    uint64_t nInPlace = 0;  // copied, linked or found there already
    uint64_t nAlreadyThere = 0;
    uint64_t nLinked = 0;
    uint64_t nNotLinked = 0;
    uint64_t nFailures = 0;
    uint64_t nSkipped = 0;
    uint64_t nFilesLeftOut = 0;  // by --exclude and --include
    uint64_t nFoldersLeftOut = 0;
    int nBatches = 0;
    uint64_t nBytes = 0;
    double seconds = 0;
};

SplitOutcome RunSplit(const CliOptions& options, Messages& messages) {
    const CString& strSrcPath = options.folders[0];
    const CString& strDesPath = options.folders[1];
    SplitOutcome outcome;
    // Two runs writing into one target would mix their batch folders and manifests.
    const TargetClaim claim = AcquireSplitTarget(strDesPath);
    if (claim != TargetClaim::kTaken) {
        // A run that cannot lock its target would not keep a second one out: it does not start.
        messages.Notice(claim == TargetClaim::kInUse
                            ? _T("错误: 目标文件路径正被另一个拆分使用: ") + strDesPath
                            : _T("错误: 目标文件路径无法使用: ") + strDesPath + _T(": ") +
                                  fsvc::ErrorText(fsvc::LastError()));
        outcome.exitCode = kExitBadInput;
        return outcome;
    }

    RunReceivers receivers(messages);
    ResetSplitState(strSrcPath, strDesPath, options.nJobs);
    SetRunOptions(options);

    const auto start = std::chrono::steady_clock::now();
    console::StopRequest request;
    {
        JobThread job([] { SplitThreadProc(nullptr); }, JobThread::WithoutThread::kDontRun);
        if (!job.HasThread()) {
            ReleaseSplitTarget();
            messages.Error("start", strDesPath, CString(), _T("错误: 拆分线程启动失败"));
            return outcome;
        }
        request = job.WaitShowingProgress(messages, "copying", &receivers.Status(), start);
    }
    messages.EndProgress();

    // A stop that arrived once the run had reached its end (file.txt written or its failure
    // reported) stopped nothing: the run is done, and its outcome decides the status.
    outcome.bRan = true;
    outcome.bStopped = request != console::StopRequest::kNone && !g_counters.bFinished;
    outcome.nTotal = g_counters.nTotalFiles;
    outcome.nInPlace = g_counters.nFilesCopied;
    outcome.nAlreadyThere = g_counters.nAlreadyThere;
    outcome.nLinked = g_counters.nLinked;
    outcome.nNotLinked = g_counters.nNotLinked;
    outcome.nFailures = g_counters.nFailures;
    outcome.nSkipped = g_counters.nSkipped;
    outcome.nFilesLeftOut = g_counters.nFilesLeftOut;
    outcome.nFoldersLeftOut = g_counters.nFoldersLeftOut;
    outcome.nBatches = g_nBatch;
    outcome.nBytes = g_counters.nBytesCopied;
    if (outcome.bStopped) {
        outcome.exitCode = StopExitCode(request);
    } else if (g_counters.bFinished && outcome.nFailures == 0 && outcome.nSkipped == 0 &&
               outcome.nInPlace == outcome.nTotal) {
        outcome.exitCode = kExitSuccess;
    }
    outcome.seconds = SecondsSince(start);
    return outcome;
}

void PrintSplitOutcome(const SplitOutcome& outcome, const CliOptions& options, Messages& messages) {
    if (!outcome.bRan) return;
    if (messages.Json()) {
        messages.Object(JsonLine("summary")
                            .Text("status", outcome.bStopped ? _T("stopped") : _T("done"))
                            .Number("files_total", outcome.nTotal)
                            .Number("files_in_place", outcome.nInPlace)
                            .Number("files_already_there", outcome.nAlreadyThere)
                            .Number("files_linked", outcome.nLinked)
                            .Number("files_copied_not_linked", outcome.nNotLinked)
                            .Number("failures", outcome.nFailures)
                            .Number("skipped", outcome.nSkipped)
                            .Number("batch_folders", static_cast<uint64_t>(outcome.nBatches))
                            .Number("bytes_copied", outcome.nBytes)
                            .Real("seconds", outcome.seconds)
                            .Number("exit_code", static_cast<uint64_t>(outcome.exitCode))
                            .Number("files_left_out", outcome.nFilesLeftOut)
                            .Number("folders_left_out", outcome.nFoldersLeftOut));
        return;
    }
    const auto decimal = [](uint64_t n) { return ToDecimal(static_cast<long long>(n)); };
    CString text = outcome.bStopped ? _T("Stopped: ") : _T("Done: ");
    text +=
        decimal(outcome.nInPlace) + _T(" of ") + decimal(outcome.nTotal) +
        // Files linked or found there already are in place without a copy of this run.
        (options.bLink || options.bResume ? _T(" files in place in ") : _T(" files copied into ")) +
        ToDecimal(outcome.nBatches) +
        (outcome.nBatches == 1 ? _T(" batch folder, ") : _T(" batch folders, ")) +
        FormatBytes(outcome.nBytes) + _T(", ") + decimal(outcome.nFailures) + _T(" failures, ") +
        decimal(outcome.nSkipped) + _T(" skipped, ");
    if (options.bResume) text += decimal(outcome.nAlreadyThere) + _T(" already there, ");
    if (options.bLink) {
        text += decimal(outcome.nLinked) + _T(" linked, ") + decimal(outcome.nNotLinked) +
                _T(" copied instead, ");
    }
    text += FormatTenths(outcome.seconds) + _T(" s");
    messages.Notice(text);
    const CString leftOut = LeftOutLine(outcome.nFilesLeftOut, outcome.nFoldersLeftOut);
    if (!leftOut.empty()) messages.Notice(leftOut);
}

}  // namespace

int RunSplitMode(const CliOptions& options, Messages& messages) {
    const SplitOutcome outcome = RunSplit(options, messages);
    PrintSplitOutcome(outcome, options, messages);
    return outcome.exitCode;
}
