/*
 * Turns the command line into CliOptions, or into the outcome that ends the program before a run.
 * ReadArguments() walks the arguments once, keeps the folders in the order given and hands each
 * option to ReadOption(), which fills in the settings through the parsers and moves the shared
 * index past a value it takes. The first outcome other than kRun stops the walk, so `options` may
 * then be half filled and counts as complete only with kRun. Checks that need the whole line, such
 * as the number of folders, come after the walk.
 */
#include "cli/arguments.h"

#include "split/media_sizes.h"

namespace {

// The usage text in three parts, around the most threads --jobs takes and the most the default
// uses.
const TCHAR kUsageHead[] =
    _T("Usage: kestrova-split [OPTIONS] SOURCE TARGET\n")
    _T("       kestrova-split --verify [--limit SIZE] [--max-files N] [--pack]\n")
    _T("                      [--keep-folders] [--exclude PATTERN] [--include PATTERN]\n")
    _T("                      [--json] TARGET [SOURCE]\n")
    _T("Copies every readable file under SOURCE into numbered batch folders\n")
    _T("TARGET/data1, data2, ... by size (--limit, default 5 MiB), and lists them in\n")
    _T("TARGET/file.txt (UTF-16LE).\n")
    _T("\n")
    _T("  -n, --dry-run  plan only: print the batch folders, the files larger than the\n")
    _T("                 limit and the names the split will change; write nothing\n")
    _T("  --limit SIZE   batch limit in bytes, or with K, M or G (25M = 26214400);\n")
    _T("                 default 5M. Or a disc: cd, dvd, dvd-dl, bd or bd-dl (any\n")
    _T("                 case): each batch folder then fits one disc, each file\n")
    _T("                 counted in whole 2048-byte sectors with room for the disc's\n")
    _T("                 file system (and each kept folder too), and a file larger\n")
    _T("                 than the disc is not copied (a failure; --dry-run lists it)\n")
    _T("  --max-files N  a batch folder also closes after N files (N from 1)\n")
    _T("  --pack         put the files into as few batch folders as it can (largest\n")
    _T("                 first, each into the first folder it fits) instead of in\n")
    _T("                 list order; inside a folder the files keep list order. No\n")
    _T("                 folder of more than one file exceeds the limit. --dry-run\n")
    _T("                 tells how many folders it saves\n")
    _T("  --keep-folders each copy keeps its folders below SOURCE inside its batch\n")
    _T("                 folder (data3/2024/June/IMG_1.jpg); file.txt lists each batch\n")
    _T("                 folder's own entries, its top folders among them, and --verify\n")
    _T("                 checks the files below them too. A link is never followed\n")
    _T("  --exclude PATTERN  leave out the files and folders PATTERN matches\n")
    _T("  --include PATTERN  take the files and folders PATTERN matches\n")
    _T("                 Both repeat; the first --exclude or --include whose PATTERN\n")
    _T("                 matches a path decides, and a path none matches is taken.\n")
    _T("                 A folder left out is not walked. PATTERN as rsync reads it:\n")
    _T("                 * ? [...] [[:alpha:]] within a name, ** across folders,\n")
    _T("                 dir/*** the folder and all in it; a / first anchors it at\n")
    _T("                 SOURCE, else it matches a path's last names at any depth;\n")
    _T("                 a / last matches folders only\n")
    _T("  --resume       copy only the files whose copy is missing or differs in size\n")
    _T("                 or modification time; the others count as done\n")
    _T("  --link         make each entry a hard link to its source where SOURCE and\n")
    _T("                 TARGET share a file system, else copy it; a linked entry and\n")
    _T("                 its source are one file: changing one changes the other\n")
    _T("  --verify       check TARGET/file.txt against the batch folders and, with\n")
    _T("                 SOURCE, every source file against its copy, byte for byte\n")
    _T("  --json         write newline-delimited JSON objects to standard output\n")
    _T("                 instead of text\n")
    _T("  --jobs N       copy on N threads (1 to ");
const TCHAR kUsageJobs[] =
    _T("), each into batch folders of its\n")
    _T("                 own; default: the cores, at most ");
const TCHAR kUsageTail[] =
    _T(", and 1 where SOURCE or\n")
    _T("                 TARGET lies on a rotating disk\n")
    _T("  --             end of options: what follows are folders, even if they start\n")
    _T("                 with -\n")
    _T("  --help         show this text\n")
    _T("  --version      show the version\n")
    _T("\n")
    _T("A file or folder that cannot be read is skipped, with a line saying why.\n")
    _T("file.txt does not record --limit, --max-files, --pack, --keep-folders, --exclude\n")
    _T("or --include: give --verify and --resume the ones the split was made with.\n")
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

}  // namespace

// The thread counts are the run's own constants, so that the text cannot disagree with them.
const TCHAR* UsageText() {
    // Static, so that the text is joined on the first call only and the pointer stays valid after
    // the return.
    static const CString text = kUsageHead + ToDecimal(kMostCopyThreads) + kUsageJobs +
                                ToDecimal(kMaxCopyThreads) + kUsageTail;
    return text.c_str();
}

// Reads digits, then at most one suffix letter: 25M gives value 25 and shift 20, and 25 << 20 is
// 26214400. `bytes` is written only on success.
bool ParseSize(const CString& text, uint64_t& bytes) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= _T('0') && text[i] <= _T('9'); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - _T('0'));
        // Tested before the multiplication, because an unsigned overflow would wrap to a smaller
        // number unnoticed. After the digits 1844674407370955161 a 5 still fits, giving
        // UINT64_MAX, and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // No digit was read: the text is empty, or starts with a sign, a space or a bare suffix.
    if (i == 0) return false;
    unsigned shift = 0;
    // The suffix has to be the last character. 25MB stops at the M with one more character to come
    // and is refused below; plain digits leave nothing over, pass both branches and keep shift 0.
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
    // Shifting would drop high bits without a sign of it, so the value is held against the largest
    // that survives: with G, 17179869183 passes and 17179869184 is refused.
    if (value == 0 || value > (UINT64_MAX >> shift)) return false;
    bytes = value << shift;
    return true;
}

// Each character has to be a digit, so 10K and +5 are refused, while leading zeros do no harm: 007
// gives 7. `count` is written only on success.
bool ParseFileCount(const CString& text, uint64_t& count) {
    uint64_t value = 0;
    if (text.empty()) return false;
    for (const TCHAR c : text) {
        if (c < _T('0') || c > _T('9')) return false;
        const uint64_t digit = static_cast<uint64_t>(c - _T('0'));
        // The same guard against wrapping as in ParseSize(), before the multiplication.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (value == 0) return false;
    count = value;
    return true;
}

// ReadOption() uses this syntax both to check a pattern and to build the filter, so that the two
// read a pattern the same way.
PatternSyntax PlatformPatternSyntax() {
    PatternSyntax syntax;
    syntax.bIgnoreCase = kPathSeparator == _T('\\');
    return syntax;
}

// The 0 for a bad text is a refusal and not a count: ReadOption() turns it into an error, so that
// "--jobs 0" does not pass for the machine's default, which 0 means in the settings.
int ParseJobs(const CString& text) {
    if (text.empty()) return 0;
    int jobs = 0;
    for (const TCHAR c : text) {
        if (c < _T('0') || c > _T('9')) return 0;
        jobs = jobs * 10 + (c - _T('0'));
        // Past the most already: no more digits are read, so that none can overflow.
        if (jobs > kMostCopyThreads) return 0;
    }
    return jobs >= 1 && jobs <= kMostCopyThreads ? jobs : 0;
}

namespace {

// Reads the option at arguments[i], and the value it takes, moving `i` past a value given as the
// next argument; kRun when reading goes on.
ArgumentsRead ReadOption(const std::vector<CString>& arguments, size_t& i, CliOptions& options,
                         bool& bOptionsEnded, CString& refusal) {
    // Sets the text and gives the outcome in one step, so that no kRefused leaves this function
    // without its reason.
    const auto refuse = [&](const CString& text) {
        refusal = text;
        return ArgumentsRead::kRefused;
    };
    const CString& argument = arguments[i];
    // "--name=value" gives the value with the option.
    CString name = argument;
    CString value;
    bool bHasValue = false;
    const size_t equals = argument.find(_T('='));
    // Only a long option is split, and at its first equals sign, so that the value may hold more
    // of them: --exclude=a=b gives the pattern a=b. "-n=1" stays whole and ends as an unknown
    // option.
    if (argument.compare(0, 2, _T("--")) == 0 && equals != CString::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        bHasValue = true;
    }
    // Gives the option its value, from the same argument or else from the next one, whatever that
    // looks like: "--exclude --pack" makes --pack the pattern. Moving `i` keeps ReadArguments()
    // from reading the value again as a folder or an option. It fails only when the line ends
    // without a value; "--limit=" has one, the empty text, which is left to the option's own
    // check.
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
        // Returns at once, so that what follows --help is not read, not even a wrong option; a
        // wrong option before it has been refused already.
        return ArgumentsRead::kHelp;
    } else if (name == _T("--version")) {
        return ArgumentsRead::kVersion;
    } else if (name == _T("--jobs")) {
        options.settings.nCopyThreads = takeValue() ? ParseJobs(value) : 0;
        if (options.settings.nCopyThreads == 0)
            return refuse(_T("--jobs takes a number of threads from 1 to ") +
                          ToDecimal(kMostCopyThreads));
    } else if (name == _T("--limit")) {
        // Disc names are tried before sizes. takeValue() has run by the time the second test is
        // reached, so bHasValue alone tells there whether a value was found.
        if (takeValue() && MediaBatchLimit(value, options.settings.limits.nBytes)) {
            options.settings.limits.bMedia = true;
        } else if (bHasValue && ParseSize(value, options.settings.limits.nBytes)) {
            // Cleared because a later --limit replaces an earlier one: after "--limit dvd --limit
            // 25M" the size must not be treated as a disc's.
            options.settings.limits.bMedia = false;
        } else {
            return refuse(
                _T("--limit takes a size above 0 in bytes, or with K, M or G (25M is 26214400 ")
                _T("bytes), or a disc: ") +
                MediaNames());
        }
    } else if (name == _T("--max-files")) {
        if (!takeValue() || !ParseFileCount(value, options.settings.limits.nMaxFiles)) {
            return refuse(_T("--max-files takes a whole number of files above 0"));
        }
    } else if (name == _T("--exclude") || name == _T("--include")) {
        if (!takeValue()) return refuse(name + _T(" takes a pattern"));
        // An empty answer means that the pattern is well formed. Checking before Add() lets the
        // refusal name the option, the pattern and the reason.
        const CString why = CheckPathPattern(value, PlatformPatternSyntax());
        if (!why.empty()) return refuse(name + _T(" ") + value + _T(": ") + why);
        // The rules keep the order given: the first whose pattern matches a path decides.
        CPathFilter& filter = options.settings.pathFilter;
        // The first pattern replaces the default filter with one that has the platform's syntax.
        // Later patterns must join that filter, since a new one would lose the rules before them.
        if (filter.Empty()) filter = CPathFilter(PlatformPatternSyntax());
        filter.Add(name == _T("--exclude") ? FilterAction::kExclude : FilterAction::kInclude,
                   value);
    } else if (name == _T("-n") || name == _T("--dry-run")) {
        options.bDryRun = true;
    } else if (name == _T("--verify")) {
        options.bVerify = true;
    } else if (name == _T("--resume")) {
        options.settings.bResume = true;
    } else if (name == _T("--link")) {
        options.settings.bLink = true;
    } else if (name == _T("--json")) {
        options.bJson = true;
    } else if (name == _T("--pack")) {
        options.settings.limits.bPack = true;
    } else if (name == _T("--keep-folders")) {
        options.settings.bKeepFolders = true;
    } else {
        // Shows the argument as typed, with any "=value", and not just the name split from it.
        return refuse(_T("unknown option ") + argument +
                      _T("; kestrova-split --help lists the options"));
    }
    // Flags do not call takeValue(), so a value here came with an equals sign, as in --pack=yes. A
    // new option that takes a value has to be added to this list as well, or each use of it would
    // be refused.
    if (bHasValue && name != _T("--jobs") && name != _T("--limit") && name != _T("--max-files") &&
        name != _T("--exclude") && name != _T("--include")) {
        return refuse(name + _T(" takes no value"));
    }
    return ArgumentsRead::kRun;
}

}  // namespace

ArgumentsRead ReadArguments(const std::vector<CString>& arguments, CliOptions& options,
                            CString& refusal) {
    bool bOptionsEnded = false;
    // Starts at 1 to pass over the program name.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const CString& argument = arguments[i];
        // An empty argument and a lone "-" count as folders, and after "--" so does everything,
        // which lets a folder's name start with a dash.
        if (bOptionsEnded || argument.empty() || argument[0] != _T('-') || argument == _T("-")) {
            options.folders.push_back(argument);
            continue;
        }
        // May move `i` on by one, past the option's value.
        const ArgumentsRead read = ReadOption(arguments, i, options, bOptionsEnded, refusal);
        if (read != ArgumentsRead::kRun) return read;
    }
    // Tested after the walk, so that the order of the options does not matter: "--resume --verify"
    // is refused like "--verify --resume".
    if (options.bVerify &&
        (options.bDryRun || options.settings.bResume || options.settings.bLink)) {
        refusal = _T("--verify checks a split and takes neither --dry-run, --resume nor --link");
        return ArgumentsRead::kRefused;
    }
    const size_t most = 2;
    // A split needs both folders, while --verify can do without SOURCE. The folders stay in the
    // order typed, so the first one is SOURCE for a split but TARGET with --verify.
    const size_t least = options.bVerify ? 1 : 2;
    if (options.folders.size() < least || options.folders.size() > most) {
        return ArgumentsRead::kUsage;
    }
    return ArgumentsRead::kRun;
}
