#include "cli/split_cli.h"

#include "cli/folder_checks.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "cli/output_queue.h"
#include "platform/console.h"

namespace {

// The exit code of a run that ended with `exitCode` once its output is written: a write that
// failed makes a success a failure (the run's own failures and refusals, and a stop, keep their
// codes); a stop that left output unwritten gives the stop's code.
int FinishOutput(OutputQueue& output, int exitCode) {
    output.FinishWriting();
    if (output.Dropped() && (exitCode == kExitSuccess || exitCode == kExitFailures)) {
        return StopExitCode(output.StopRequest());
    }
    if (output.WriteError() != 0 && exitCode == kExitSuccess) return kExitFailures;
    return exitCode;
}

// Reads the arguments, answers --help and --version, refuses what cannot run, and runs the mode
// the arguments ask for.
int RunCommand(const std::vector<CString>& arguments, OutputQueue& output) {
    CliOptions options;
    CString refusal;
    switch (ReadArguments(arguments, options, refusal)) {
        case ArgumentsRead::kHelp:
            output.Enqueue(console::Stream::kOut, UsageText());
            return kExitSuccess;
        case ArgumentsRead::kVersion:
            output.Enqueue(console::Stream::kOut,
                           _T("kestrova-split ") + FromUtf8(KESTROVA_VERSION) + _T("\n"));
            return kExitSuccess;
        case ArgumentsRead::kRefused:
            output.ErrorLine(_T("错误: ") + ShowLineBreaks(refusal) + _T("\n"));
            return kExitBadInput;
        case ArgumentsRead::kUsage:
            output.ErrorLine(UsageText());
            return kExitBadInput;
        case ArgumentsRead::kRun:
            break;
    }
    Messages messages(output, options.bJson, console::ErrorIsTerminal() && !options.bJson);
    if (options.bVerify) return RunVerifyMode(options, messages);
    refusal = CheckSplitFolders(options.folders[0], options.folders[1]);
    if (!refusal.empty()) {
        messages.Notice(refusal);
        return kExitBadInput;
    }
    if (options.bDryRun) return RunPlanMode(options, messages);
    return RunSplitMode(options, messages);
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
