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
    bool bResume = false;
    bool bLink = false;
    bool bJson = false;
    int nJobs = 0;  // the machine's default
    uint64_t nLimit = BATCH_LIMIT;
    bool bMediaLimit = false;   // --limit named a disc: nLimit is its MediaBatchLimit
    uint64_t nMaxFiles = 0;     // --max-files; 0: any number
    bool bPack = false;         // --pack: the fewest batch folders instead of list order
    bool bKeepFolders = false;  // --keep-folders: copies keep their folders below SOURCE
    // --exclude and --include in the order given, each pattern checked already.
    std::vector<std::pair<FilterAction, CString>> filterRules;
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

// Puts the ways of splitting that `options` asks for into g_folders, after ResetSplitState() set
// the defaults: the limit, the file cap, the disc counting, the packing and the path filter.
void SetRunOptions(const CliOptions& options);

// The N of "--jobs N": a whole number of copy threads from 1 to kMostCopyThreads; 0 when `text` is
// none.
int ParseJobs(const CString& text);
