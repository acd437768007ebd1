// The command-line front end: kestrova-split SOURCE TARGET runs the split job from a terminal,
// plans it (--dry-run) or checks a split (--verify).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"

// Exit codes of kestrova-split.
enum CliExit : int {
    kExitSuccess = 0,   // every file under the source was copied, listed and recorded
    kExitFailures = 1,  // some copy, listing or manifest failed, or some file or folder was
                        // skipped (each was reported)
    kExitBadInput = 2,  // wrong arguments, a folder that does not pass its check, or a target
                        // another run holds
    kExitHungUp = 129,  // stopped because the terminal went away (SIGHUP)
    kExitInterrupted = 130,
    kExitTerminated = 143,
};

// Runs kestrova-split with `arguments` (program name first) and gives its exit code.
int SplitCliMain(std::vector<CString> arguments);

// The progress line drawn on a terminal, for example
// "Spliting：57%  1234/5000 files  12.3 MiB  45.6 MiB/s", or "Collecting：812 files" while the
// status is still empty.
CString FormatProgressLine(const CString& status, uint64_t filesDone, uint64_t filesTotal,
                           uint64_t bytes, double seconds);

// `text` with each CR written as \r and each LF as \n, so that a name holding them prints on one
// terminal line.
CString ShowLineBreaks(const CString& text);

// The SIZE of "--limit SIZE": a whole number of bytes above 0, or of KiB, MiB or GiB with the
// suffix K, M or G (either case). False for anything else, 0 and a size past 2^64 included.
bool ParseSize(const CString& text, uint64_t& bytes);

// A byte count in B, KiB, MiB, GiB or TiB with one decimal above bytes.
CString FormatBytes(uint64_t bytes);
