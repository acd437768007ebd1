// The command-line front end: kestrova-split SOURCE TARGET runs the split job from a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"

// Exit codes of kestrova-split.
enum CliExit : int {
    kExitSuccess = 0,   // every collected file was copied, listed and recorded
    kExitFailures = 1,  // some copy, listing or manifest failed (each was reported)
    kExitBadInput = 2,  // wrong arguments or a folder that does not pass its check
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

// A byte count in B, KiB, MiB, GiB or TiB with one decimal above bytes.
CString FormatBytes(uint64_t bytes);
