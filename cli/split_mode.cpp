// kestrova-split SOURCE TARGET: the split itself.
#include <chrono>
#include <memory>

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
    // The run's figures at its end; files_in_place is nFilesCopied: copied, linked or found there.
    SplitFigures figures;
    int nBatches = 0;
    double seconds = 0;
};

SplitOutcome RunSplit(const CliOptions& options, Messages& messages) {
    const CString& strSrcPath = options.folders[0];
    const CString& strDesPath = options.folders[1];
    SplitOutcome outcome;
    const std::unique_ptr<CSplitRun> run =
        ResetSplitState(strSrcPath, strDesPath, options.settings);
    // Two runs writing into one target would mix their batch folders and manifests.
    const TargetClaim claim = AcquireSplitTarget(*run);
    if (claim != TargetClaim::kTaken) {
        // A run that cannot lock its target would not keep a second one out: it does not start.
        // Where the target opened and its lock file did not, the line names the lock file.
        const CString where =
            run->targetLock.LockFileFailed()
                ? _T(": lock file ") + strDesPath + kPathSeparator + fsvc::kLockFileName
                : CString();
        messages.Notice(claim == TargetClaim::kInUse
                            ? _T("错误: 目标文件路径正被另一个拆分使用: ") + strDesPath
                            : _T("错误: 目标文件路径无法使用: ") + strDesPath + where + _T(": ") +
                                  fsvc::ErrorText(fsvc::LastError()));
        outcome.exitCode = kExitBadInput;
        return outcome;
    }

    RunReceivers receivers(messages, *run);

    const auto start = std::chrono::steady_clock::now();
    console::StopRequest request;
    {
        JobThread job([&run] { SplitThreadProc(run.get()); }, JobThread::WithoutThread::kDontRun);
        if (!job.HasThread()) {
            ReleaseSplitTarget(*run);
            messages.Error("start", strDesPath, CString(), _T("错误: 拆分线程启动失败"));
            return outcome;
        }
        request = job.WaitShowingProgress(messages, "copying", &receivers.Status(), start, *run);
    }
    messages.EndProgress();

    // A stop that arrived once the run had reached its end (file.txt written or its failure
    // reported) stopped nothing: the run is done, and its outcome decides the status.
    outcome.bRan = true;
    outcome.figures = Snapshot(run->counters);
    outcome.bStopped = request != console::StopRequest::kNone && !outcome.figures.bFinished;
    // The batch folders the copies reached: after a stop, not those the plan had got to.
    outcome.nBatches = outcome.figures.nBatchesTaken;
    if (outcome.bStopped) {
        outcome.exitCode = StopExitCode(request);
    } else if (outcome.figures.bFinished && outcome.figures.nFailures == 0 &&
               outcome.figures.nSkipped == 0 &&
               outcome.figures.nFilesCopied == outcome.figures.nTotalFiles) {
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
                            .Number("files_total", outcome.figures.nTotalFiles)
                            .Number("files_in_place", outcome.figures.nFilesCopied)
                            .Number("files_already_there", outcome.figures.nAlreadyThere)
                            .Number("files_linked", outcome.figures.nLinked)
                            .Number("files_copied_not_linked", outcome.figures.nNotLinked)
                            .Number("failures", outcome.figures.nFailures)
                            .Number("skipped", outcome.figures.nSkipped)
                            .Number("batch_folders", static_cast<uint64_t>(outcome.nBatches))
                            .Number("bytes_copied", outcome.figures.nBytesCopied)
                            .Real("seconds", outcome.seconds)
                            .Number("exit_code", static_cast<uint64_t>(outcome.exitCode))
                            .Number("files_left_out", outcome.figures.nFilesLeftOut)
                            .Number("folders_left_out", outcome.figures.nFoldersLeftOut));
        return;
    }
    const auto decimal = [](uint64_t n) { return ToDecimal(static_cast<long long>(n)); };
    CString text = outcome.bStopped ? _T("Stopped: ") : _T("Done: ");
    text +=
        decimal(outcome.figures.nFilesCopied) + _T(" of ") + decimal(outcome.figures.nTotalFiles) +
        // Files linked or found there already are in place without a copy of this run.
        (options.settings.bLink || options.settings.bResume ? _T(" files in place in ")
                                                            : _T(" files copied into ")) +
        ToDecimal(outcome.nBatches) +
        (outcome.nBatches == 1 ? _T(" batch folder, ") : _T(" batch folders, ")) +
        FormatBytes(outcome.figures.nBytesCopied) + _T(", ") + decimal(outcome.figures.nFailures) +
        _T(" failures, ") + decimal(outcome.figures.nSkipped) + _T(" skipped, ");
    if (options.settings.bResume)
        text += decimal(outcome.figures.nAlreadyThere) + _T(" already there, ");
    if (options.settings.bLink) {
        text += decimal(outcome.figures.nLinked) + _T(" linked, ") +
                decimal(outcome.figures.nNotLinked) + _T(" copied instead, ");
    }
    text += FormatTenths(outcome.seconds) + _T(" s");
    messages.Notice(text);
    const CString leftOut =
        LeftOutLine(outcome.figures.nFilesLeftOut, outcome.figures.nFoldersLeftOut);
    if (!leftOut.empty()) messages.Notice(leftOut);
}

}  // namespace

int RunSplitMode(const CliOptions& options, Messages& messages) {
    const SplitOutcome outcome = RunSplit(options, messages);
    PrintSplitOutcome(outcome, options, messages);
    return outcome.exitCode;
}
