// kestrova-split --verify TARGET [SOURCE]: the check of a split against its manifest and, with
// SOURCE, against its plan.
#include <chrono>
#include <memory>

#include "cli/exit_codes.h"
#include "cli/folder_checks.h"
#include "cli/job_thread.h"
#include "cli/modes.h"
#include "cli/run_receivers.h"
#include "cli/text_format.h"
#include "split/split_job.h"
#include "split/verify.h"

namespace {

// The problems of kestrova-split --verify, printed as they are found.
class ProblemPrinter : public CVerifyReceiver {
  public:
    explicit ProblemPrinter(Messages& messages) : m_messages(messages) {}
    void OnProblem(const VerifyProblem& problem) override {
        // VerifySplit() calls this in the middle of its work, so waiting here holds the check
        // itself back until there is room for another line.
        m_messages.AwaitRoom();
        if (m_messages.Json()) {
            JsonLine line("problem");
            line.Text("kind", ProblemKindName(problem.kind)).Text("path", problem.strPath);
            // An empty source or cause leaves its key out of the object, so a reader has to expect
            // either to be absent.
            if (!problem.strSource.empty()) line.Text("source", problem.strSource);
            if (!problem.strCause.empty()) line.Text("cause", problem.strCause);
            m_messages.Object(line);
            return;
        }
        CString text = ProblemKindName(problem.kind) + _T(": ") + problem.strPath;
        if (!problem.strSource.empty()) text += _T(" (source ") + problem.strSource + _T(")");
        // With every part present the line reads "kind: path (source file): cause". It goes
        // through Out() like the summary, while refusals go through Notice().
        m_messages.Out(text + WithCause(problem.strCause));
    }

  private:
    Messages& m_messages;
};

// What a check came to.
struct VerifyOutcome {
    bool bRan = false;  // false: refused, its message written already
    bool bStopped = false;
    // The exit code and status word start as those of a check that found nothing wrong.
    // RunVerify() changes them only when one of its tests applies.
    int exitCode = kExitSuccess;
    const TCHAR* statusWord = _T("verified");
    // Holds until VerifySplit() returns, so a check that gave no result reads as stopped and not
    // as passed.
    VerifyResult result = VerifyResult::kStopped;
    ManifestRead manifest = ManifestRead::kRead;
    CString strManifest;  // TARGET's file.txt
    bool bWithSource = false;
    VerifySummary summary;
    uint64_t nSkipped = 0;
    uint64_t nFilesLeftOut = 0;  // by --exclude and --include
    uint64_t nFoldersLeftOut = 0;
    uint64_t nBytesRead = 0;
    double seconds = 0;
};

// Refuses unusable folders, lets a job check the target while this function waits and shows
// progress, then boils the result down to one exit code and status word. Printing is left to
// PrintVerifyOutcome(), apart from the refusal and the problems, which are written as they come
// up.
VerifyOutcome RunVerify(const CliOptions& options, Messages& messages) {
    const CString& strDesPath = options.folders[0];
    // The target comes first here, the other way round from a split, and the source may be
    // missing. An empty path then stands for "no source" in the rest of the function.
    const CString strSrcPath = options.folders.size() > 1 ? options.folders[1] : CString();
    VerifyOutcome outcome;
    const CString refusal = CheckVerifyFolders(strDesPath, strSrcPath);
    if (!refusal.empty()) {
        messages.Notice(refusal);
        outcome.exitCode = kExitBadInput;
        return outcome;
    }
    const std::unique_ptr<CSplitRun> run =
        ResetSplitState(strSrcPath, strDesPath, options.settings);
    // Declared after the run so that it is destroyed before it: its destructor still writes to the
    // run's observer pointer.
    RunReceivers receivers(messages, *run);
    ProblemPrinter printer(messages);
    VerifyCounters counters;
    const auto start = std::chrono::steady_clock::now();
    console::StopRequest request;
    {
        // The job writes into `outcome` and `counters` by reference, so its block closes before
        // the code below reads them. With kRunHere the check does not depend on getting a thread,
        // which is why no HasThread() test follows as it does in the split.
        JobThread job(
            [&] {
                outcome.result =
                    VerifySplit(*run, printer, outcome.summary, outcome.manifest, counters);
            },
            JobThread::WithoutThread::kRunHere);
        // No status line is passed, unlike in a split; the check hands over its own counters
        // instead.
        request = job.WaitShowingProgress(messages, "checking", nullptr, start, *run, &counters);
    }
    messages.EndProgress();
    outcome.bRan = true;
    outcome.bWithSource = !strSrcPath.empty();
    outcome.strManifest = strDesPath + kPathSeparator + _T("file.txt");
    // The figures are copied out because the run is destroyed when this function returns, before
    // anything is printed.
    outcome.nSkipped = run->counters.nSkipped;
    outcome.nFilesLeftOut = run->counters.nFilesLeftOut;
    outcome.nFoldersLeftOut = run->counters.nFoldersLeftOut;
    outcome.nBytesRead = counters.nBytesRead;
    // The order of these tests decides which finding wins. A stop comes first, because a partial
    // check proves neither a match nor a full list of differences: with 3 problems found before
    // the stop, the status is still "stopped". A bad manifest comes next, then problems, and
    // skipped files count only where no problem was found.
    if (request != console::StopRequest::kNone || outcome.result == VerifyResult::kStopped) {
        outcome.bStopped = true;
        outcome.exitCode = StopExitCode(request);
        outcome.statusWord = _T("stopped");
    } else if (outcome.result == VerifyResult::kBadManifest) {
        outcome.exitCode = kExitBadInput;
        outcome.statusWord = _T("bad manifest");
    } else if (outcome.summary.Problems() != 0) {
        outcome.exitCode = kExitFailures;
        outcome.statusWord = _T("differs");
    } else if (outcome.nSkipped != 0) {
        // What was checked holds; what the walk could not read was not checked.
        outcome.exitCode = kExitFailures;
        outcome.statusWord = _T("verified, skipped");
    }
    outcome.seconds = SecondsSince(start);
    return outcome;
}

void PrintVerifyAsJson(const VerifyOutcome& outcome, Messages& messages) {
    const VerifySummary& summary = outcome.summary;
    // Keys are tied to the slots of nProblems by position, and PrintVerifyAsText() relies on the
    // same positions, so a change to their order has to reach both. This object is also written
    // for a stopped check or a bad manifest, where the counts cover only what was reached; the
    // status key tells these cases apart.
    messages.Object(JsonLine("summary")
                        .Text("status", outcome.statusWord)
                        .Number("folders", summary.nFolders)
                        .Number("entries", summary.nEntries)
                        .Number("source_files", summary.nSourceFiles)
                        .Number("missing", summary.nProblems[0])
                        .Number("extra", summary.nProblems[1])
                        .Number("different", summary.nProblems[2])
                        .Number("unlisted", summary.nProblems[3])
                        .Number("listed_twice", summary.nProblems[4])
                        .Number("skipped", outcome.nSkipped)
                        .Number("bytes_read", outcome.nBytesRead)
                        .Real("seconds", outcome.seconds)
                        .Number("exit_code", static_cast<uint64_t>(outcome.exitCode))
                        .Number("files_left_out", outcome.nFilesLeftOut)
                        .Number("folders_left_out", outcome.nFoldersLeftOut)
                        // Last, so that every earlier key stays where a reader found it.
                        .Number("not_copied", summary.nProblems[5]));
}

void PrintVerifyAsText(const VerifyOutcome& outcome, Messages& messages) {
    if (outcome.bStopped) {
        messages.Notice(_T("Stopped before the check was complete"));
        return;
    }
    // A bad manifest has had its error line from PrintVerifyOutcome() by now, and counts would add
    // nothing to it.
    if (outcome.result != VerifyResult::kChecked) return;
    const VerifySummary& summary = outcome.summary;
    CString text = outcome.exitCode == kExitSuccess ? _T("Verified: ") : _T("Differs: ");
    // Skipped files alone also give a failure exit code, so the line above has picked "Differs: "
    // for them. With no problems and 2 skipped files the text becomes "Verified, 2 source files
    // skipped: ".
    if (summary.Problems() == 0 && outcome.nSkipped != 0) {
        text = _T("Verified, ") + Counted(outcome.nSkipped, _T("source file"), _T("source files")) +
               _T(" skipped: ");
    }
    text += Counted(summary.nFolders, _T("batch folder"), _T("batch folders")) + _T(", ") +
            Counted(summary.nEntries, _T("entry"), _T("entries")) + _T(" listed");
    if (outcome.bWithSource) {
        text += _T(", ") + Counted(summary.nSourceFiles, _T("source file"), _T("source files")) +
                _T(" compared");
    }
    // These words have no plural, so both forms are the same and Counted() only puts the number in
    // front.
    text += _T("; ") + Counted(summary.nProblems[0], _T("missing"), _T("missing")) + _T(", ") +
            Counted(summary.nProblems[1], _T("extra"), _T("extra")) + _T(", ") +
            Counted(summary.nProblems[2], _T("different"), _T("different")) + _T(", ") +
            Counted(summary.nProblems[3], _T("unlisted"), _T("unlisted")) + _T(", ") +
            Counted(summary.nProblems[4], _T("listed twice"), _T("listed twice")) + _T(", ") +
            Counted(outcome.nSkipped, _T("skipped"), _T("skipped")) + _T(", ");
    // Only a disc limit leaves files out; the line stays as it was where none was.
    if (summary.nProblems[5] != 0) {
        text += Counted(summary.nProblems[5], _T("not copied"), _T("not copied")) + _T(", ");
    }
    text += FormatTenths(outcome.seconds) + _T(" s");
    messages.Out(text);
    const CString leftOut = LeftOutLine(outcome.nFilesLeftOut, outcome.nFoldersLeftOut);
    if (!leftOut.empty()) messages.Out(leftOut);
}

// What a check came to, as text or as JSON: a bad manifest's error, then the summary.
void PrintVerifyOutcome(const VerifyOutcome& outcome, Messages& messages) {
    // A refused check has written its message in RunVerify(), so it gets no summary, in JSON
    // either.
    if (!outcome.bRan) return;
    // A stop outranks a bad manifest here as it does in the exit code, so the error line never
    // contradicts the "stopped" status.
    if (outcome.result == VerifyResult::kBadManifest && !outcome.bStopped) {
        const CString cause = ManifestReadText(outcome.manifest);
        messages.Error("manifest", outcome.strManifest, cause,
                       _T("错误: ") + outcome.strManifest + _T(": ") + cause);
    }
    if (messages.Json()) {
        PrintVerifyAsJson(outcome, messages);
    } else {
        PrintVerifyAsText(outcome, messages);
    }
}

}  // namespace

int RunVerifyMode(const CliOptions& options, Messages& messages) {
    const VerifyOutcome outcome = RunVerify(options, messages);
    PrintVerifyOutcome(outcome, messages);
    return outcome.exitCode;
}
