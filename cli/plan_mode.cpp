// kestrova-split --dry-run: the plan of a split, printed, with nothing written.
#include <chrono>
#include <memory>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/job_thread.h"
#include "cli/modes.h"
#include "cli/run_receivers.h"
#include "cli/text_format.h"
#include "split/batch_plan.h"
#include "split/batch_rule.h"
#include "split/split_job.h"

namespace {

// What a plan came to: its batch folders, the files larger than the limit and the names it
// changes, with its totals.
struct PlanOutcome {
    // One batch folder with its running totals, which start at 0 and grow with each file planned
    // into it.
    struct Batch {
        int nBatch;
        bool bUsable;
        uint64_t nFiles;
        uint64_t nBytes;
    };
    // A file above the limit that the plan still places in a batch folder, unlike a TooLarge one.
    struct Oversize {
        CString strPath;
        int nBatch;
        uint64_t nSize;
    };
    // strPath is the source file's path, strName the name its copy gets in the batch folder.
    struct Renamed {
        CString strPath;
        int nBatch;
        CString strName;
    };

    struct TooLarge {
        CString strPath;
        uint64_t nSize;
    };

    bool bPlanned = false;  // false: stopped before the plan was complete
    int exitCode = kExitSuccess;
    // Has to be set before planning starts, since OnFile compares each size with it, and has to be
    // above 0, since FewestByBytes divides by it.
    uint64_t nLimit = 0;
    bool bMedia = false;             // nLimit is a disc's
    std::vector<TooLarge> tooLarge;  // placed nowhere: larger than the disc
    std::vector<Batch> batches;
    std::vector<Oversize> oversize;
    std::vector<Renamed> renamed;
    uint64_t nFiles = 0;
    uint64_t nBytes = 0;

    // The folders the planned bytes alone fill at least, whatever the files' sizes: the total
    // divided by the limit, rounded up. Rounded with the remainder, not by adding the limit less
    // one first, which wraps for a limit near 2^64.
    uint64_t FewestByBytes() const { return nBytes / nLimit + (nBytes % nLimit != 0 ? 1 : 0); }
    // Anything but 0 turns the exit code of a complete plan into kExitFailures.
    uint64_t nSkipped = 0;
    uint64_t nFilesLeftOut = 0;  // by --exclude and --include
    uint64_t nFoldersLeftOut = 0;
    // --pack: the folders the packing takes and those list order would take.
    bool bPacked = false;
    // Both counts mean something only when bPacked is set; otherwise they stay 0.
    int nPackedFolders = 0;
    int nListOrderFolders = 0;
};

// Gathers the plan into an outcome as PlanFiles tells it.
class PlanGatherer : public CPlanReceiver {
  public:
    // Holds a reference, so the outcome has to outlive the gatherer and must not be read elsewhere
    // while the job's thread fills it.
    explicit PlanGatherer(PlanOutcome& outcome) : m_outcome(outcome) {}

    void OnBatch(int nBatch, bool bUsable) override {
        m_outcome.batches.push_back(PlanOutcome::Batch{nBatch, bUsable, 0, 0});
    }
    // Adds the file to the folder announced last, so OnBatch has to come before the first file of
    // each folder: back() on an empty list is undefined.
    void OnFile(const PlannedCopy& copy) override {
        PlanOutcome::Batch& batch = m_outcome.batches.back();
        ++batch.nFiles;
        batch.nBytes += copy.nSize;
        m_outcome.nFiles++;
        m_outcome.nBytes += copy.nSize;
        // A file of exactly the limit is not oversize: with a limit of 100 bytes, 100 passes and
        // 101 is listed.
        if (copy.nSize > m_outcome.nLimit) {
            // Copies the path itself, not the pointer, because the outcome is still read after
            // RunPlan has let go of the run.
            m_outcome.oversize.push_back({*copy.pSource, copy.nBatch, copy.nSize});
        }
        if (copy.bRenamed) m_outcome.renamed.push_back({*copy.pSource, copy.nBatch, copy.strName});
    }
    // These files stay out of nFiles and nBytes, so the totals cover only what is placed in a
    // folder.
    void OnTooLarge(const CString& source, uint64_t nSize) override {
        m_outcome.tooLarge.push_back({source, nSize});
    }
    // The flag records that the call came at all, which the printers use to decide whether to show
    // the packing figures.
    void OnPacked(int nFolders, int nListOrderFolders) override {
        m_outcome.bPacked = true;
        m_outcome.nPackedFolders = nFolders;
        m_outcome.nListOrderFolders = nListOrderFolders;
    }

  private:
    PlanOutcome& m_outcome;
};

// Collects and plans on a job thread while this thread shows the progress, then copies the figures
// out of the run, which ends with this function. The printers work from the outcome alone.
PlanOutcome RunPlan(const CliOptions& options, Messages& messages) {
    const CString& strSrcPath = options.folders[0];
    const CString& strDesPath = options.folders[1];
    PlanOutcome outcome;
    outcome.nLimit = options.settings.limits.nBytes;
    outcome.bMedia = options.settings.limits.bMedia;
    const std::unique_ptr<CSplitRun> run =
        ResetSplitState(strSrcPath, strDesPath, options.settings);
    // The receivers, the gatherer and `planned` are declared before the job, so they still exist
    // while its destructor waits for the thread that uses them.
    RunReceivers receivers(messages, *run);
    PlanGatherer gatherer(outcome);
    const auto start = std::chrono::steady_clock::now();
    bool planned = false;
    console::StopRequest request;
    {
        // The inner block ends the job: its destructor joins the thread at the closing brace, and
        // only after that may `planned`, the counters and the outcome be read here.
        JobThread job(
            [&] {
                CollectFiles(*run);
                // Set between the two steps, so that the progress can show the total while the
                // planning runs.
                run->counters.nTotalFiles = run->files.size();
                // Only whether a result came back is kept; the plan itself reaches the outcome
                // through the gatherer's calls.
                planned = PlanFiles(run->files, run->targetSources, strDesPath, run->Limits(),
                                    gatherer, run->stopFlag)
                              .has_value();
            },
            JobThread::WithoutThread::kRunHere);
        request = job.WaitShowingProgress(messages, "planning", &receivers.Status(), start, *run);
    }
    messages.EndProgress();
    outcome.nSkipped = run->counters.nSkipped;
    outcome.nFilesLeftOut = run->counters.nFilesLeftOut;
    outcome.nFoldersLeftOut = run->counters.nFoldersLeftOut;
    // Both conditions are needed. A stop request counts as stopped even if the step still finished
    // its plan before the join, and a plan without a result is incomplete even when no request was
    // seen.
    outcome.bPlanned = request == console::StopRequest::kNone && planned;
    if (!outcome.bPlanned) {
        outcome.exitCode = StopExitCode(request);
    } else {
        // A plan with skipped entries is still printed in full, but a script can tell from the
        // exit code that it does not cover everything.
        outcome.exitCode = outcome.nSkipped == 0 ? kExitSuccess : kExitFailures;
    }
    return outcome;
}

// The folders --pack saves against list order; never below 0, since a packing that would take
// more folders gives the list order's instead.
uint64_t FoldersSaved(const PlanOutcome& outcome) {
    // Compared before the subtraction, because a negative difference would become a huge unsigned
    // number. List order 12 and packed 10 give 2; list order 10 and packed 12 give 0.
    return outcome.nListOrderFolders > outcome.nPackedFolders
               ? static_cast<uint64_t>(outcome.nListOrderFolders - outcome.nPackedFolders)
               : 0;
}

// Writes one object for each batch, oversize file, file too large and rename, in that order, and
// the summary last, so a reader knows that the plan is complete when the summary arrives.
void PrintPlanAsJson(const PlanOutcome& outcome, Messages& messages) {
    if (!outcome.bPlanned) {
        // A stopped run gives a summary of status and exit code only; the partly gathered lists
        // are not shown, as they could be taken for a whole plan.
        messages.Object(JsonLine("summary")
                            .Text("status", _T("stopped"))
                            .Number("exit_code", static_cast<uint64_t>(outcome.exitCode)));
        return;
    }
    for (const PlanOutcome::Batch& batch : outcome.batches) {
        messages.Object(JsonLine("batch")
                            .Text("name", BatchFolderName(batch.nBatch))
                            .Number("files", batch.nFiles)
                            .Number("bytes", batch.nBytes)
                            .Bool("usable", batch.bUsable));
    }
    for (const PlanOutcome::Oversize& file : outcome.oversize) {
        messages.Object(JsonLine("oversize")
                            .Text("path", file.strPath)
                            .Number("bytes", file.nSize)
                            .Text("batch", BatchFolderName(file.nBatch)));
    }
    for (const PlanOutcome::TooLarge& file : outcome.tooLarge) {
        messages.Object(
            JsonLine("too_large").Text("path", file.strPath).Number("bytes", file.nSize));
    }
    for (const PlanOutcome::Renamed& file : outcome.renamed) {
        messages.Object(JsonLine("rename")
                            .Text("path", file.strPath)
                            .Text("batch", BatchFolderName(file.nBatch))
                            .Text("name", file.strName));
    }
    // With 250 bytes and a limit of 100 this is 2 + 1 = 3; with 200 bytes it is 2. The real number
    // of folders can be higher, as files are not divided.
    const uint64_t fewest = outcome.FewestByBytes();
    JsonLine summary("summary");
    summary.Text("status", _T("planned"))
        .Number("files", outcome.nFiles)
        .Number("bytes", outcome.nBytes)
        .Number("batch_folders", outcome.batches.size())
        .Number("fewest_batch_folders", fewest)
        .Number("limit", outcome.nLimit)
        .Number("skipped", outcome.nSkipped)
        .Number("exit_code", static_cast<uint64_t>(outcome.exitCode))
        .Number("files_left_out", outcome.nFilesLeftOut)
        .Number("folders_left_out", outcome.nFoldersLeftOut)
        .Number("too_large", outcome.tooLarge.size());
    // Appended last, so that a reader of the summary without --pack finds every key where it was.
    if (outcome.bPacked) {
        summary.Number("list_order_folders", static_cast<uint64_t>(outcome.nListOrderFolders))
            .Number("folders_saved", FoldersSaved(outcome));
    }
    messages.Object(summary);
}

// The plan goes to standard output through Out, while the notice of a stopped run goes to standard
// error, so redirected output never holds half a plan.
void PrintPlanAsText(const PlanOutcome& outcome, Messages& messages) {
    if (!outcome.bPlanned) {
        messages.Notice(_T("Stopped before the plan was complete"));
        return;
    }
    // Unusable folders are listed too and count in the total below, with a note behind their
    // figures.
    for (const PlanOutcome::Batch& batch : outcome.batches) {
        messages.Out(BatchFolderName(batch.nBatch) + _T("  ") +
                     Counted(batch.nFiles, _T("file"), _T("files")) + _T("  ") +
                     FormatBytesExactly(batch.nBytes) +
                     (batch.bUsable ? _T("") : _T("  (not a real folder: its copies would fail)")));
    }
    // The three lists below print their heading only when they have entries.
    if (!outcome.oversize.empty()) {
        messages.Out(
            _T("Larger than the limit (each in a batch folder of its own, or in the last one):"));
        for (const PlanOutcome::Oversize& file : outcome.oversize) {
            messages.Out(_T("  ") + file.strPath + _T("  ") + FormatBytes(file.nSize) + _T(" -> ") +
                         BatchFolderName(file.nBatch));
        }
    }
    if (!outcome.tooLarge.empty()) {
        messages.Out(_T("Larger than the disc (not copied):"));
        for (const PlanOutcome::TooLarge& file : outcome.tooLarge) {
            messages.Out(_T("  ") + file.strPath + _T("  ") + FormatBytes(file.nSize));
        }
    }
    if (!outcome.renamed.empty()) {
        messages.Out(_T("Names the split changes:"));
        for (const PlanOutcome::Renamed& file : outcome.renamed) {
            messages.Out(_T("  ") + file.strPath + _T(" -> ") + BatchFolderName(file.nBatch) +
                         kPathSeparator + file.strName);
        }
    }
    const uint64_t fewest = outcome.FewestByBytes();
    messages.Out(_T("Total: ") + Counted(outcome.nFiles, _T("file"), _T("files")) + _T(", ") +
                 FormatBytesExactly(outcome.nBytes) + _T(", ") +
                 Counted(outcome.batches.size(), _T("batch folder"), _T("batch folders")) +
                 _T("; the total alone fills at least ") +
                 ToDecimal(static_cast<long long>(fewest)) + _T(" of ") +
                 FormatBytes(outcome.nLimit));
    // Packed 8 against 10 in list order reads "2 saved", 10 against 10 "0 saved", and 11 against
    // 10 "1 more" with the reason.
    if (outcome.bPacked) {
        messages.Out(
            _T("Packed: ") +
            Counted(static_cast<uint64_t>(outcome.nPackedFolders), _T("batch folder"),
                    _T("batch folders")) +
            _T(" where list order takes ") +
            ToDecimal(static_cast<long long>(outcome.nListOrderFolders)) + _T(", ") +
            (outcome.nPackedFolders > outcome.nListOrderFolders
                 // List order lets its last file take the last folder past the limit.
                 ? ToDecimal(
                       static_cast<long long>(outcome.nPackedFolders - outcome.nListOrderFolders)) +
                       _T(" more: no folder of more than one file exceeds the limit")
                 : ToDecimal(static_cast<long long>(FoldersSaved(outcome))) + _T(" saved")));
    }
    const CString leftOut = LeftOutLine(outcome.nFilesLeftOut, outcome.nFoldersLeftOut);
    // An empty line from LeftOutLine means there is nothing to tell, and no blank line is printed
    // for it.
    if (!leftOut.empty()) messages.Out(leftOut);
}

// What a plan came to, as text or as JSON.
void PrintPlanOutcome(const PlanOutcome& outcome, Messages& messages) {
    if (messages.Json()) {
        PrintPlanAsJson(outcome, messages);
    } else {
        PrintPlanAsText(outcome, messages);
    }
}

}  // namespace

int RunPlanMode(const CliOptions& options, Messages& messages) {
    const PlanOutcome outcome = RunPlan(options, messages);
    PrintPlanOutcome(outcome, messages);
    // The same code that the JSON summary carries as exit_code, so the two cannot differ.
    return outcome.exitCode;
}
