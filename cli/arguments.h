// kestrova-split's arguments: the options, the folders, and the values --limit and --jobs take.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "split/split_job.h"

// What the arguments ask for.
struct CliOptions {
    bool bDryRun = false;
    bool bVerify = false;
    bool bJson = false;
    // The run's ways of splitting, under the names the run keeps: --jobs (nCopyThreads; 0: the
    // machine's default), --limit (limits.nBytes, with limits.bMedia where it named a disc),
    // --max-files (limits.nMaxFiles), --pack (limits.bPack), --keep-folders, --resume, --link, and
    // --exclude and --include in the order given (pathFilter), each pattern checked already.
    SplitSettings settings;
    std::vector<CString> folders;
};

// What reading the arguments came to.
enum class ArgumentsRead {
    kRun,      // the options are complete: a run goes ahead
    kHelp,     // --help: the usage text on standard output
    kVersion,  // --version
    kRefused,  // wrong arguments: the refusal on standard error
    kUsage,    // too few or too many folders: the usage text on standard error
};

// Reads `arguments` (program name first) into `options`; for kRefused, `refusal` says why.
ArgumentsRead ReadArguments(const std::vector<CString>& arguments, CliOptions& options,
                            CString& refusal);

// The text of --help.
const TCHAR* UsageText();

// The SIZE of "--limit SIZE": a whole number of bytes above 0, or of KiB, MiB or GiB with the
// suffix K, M or G (either case). False for anything else, 0 and a size past 2^64 included.
bool ParseSize(const CString& text, uint64_t& bytes);

// The N of "--max-files N": a whole number above 0 that fits 64 bits, without a suffix. False
// for anything else.
bool ParseFileCount(const CString& text, uint64_t& count);

// How patterns are read on this platform: letters match either case where names do (Windows,
// whose separator is "\").
PatternSyntax PlatformPatternSyntax();

// The N of "--jobs N": a whole number of copy threads from 1 to kMostCopyThreads; 0 when `text` is
// none.
int ParseJobs(const CString& text);
