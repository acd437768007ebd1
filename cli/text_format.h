// How numbers, sizes and names look in kestrova-split's lines of text.
#pragma once

#include <cstdint>

#include "platform/cstring.h"

// The progress line drawn on a terminal, for example
// "Spliting：57%  1234/5000 files  12.3 MiB  45.6 MiB/s", or "Collecting：812 files" while the
// status is still empty.
CString FormatProgressLine(const CString& status, uint64_t filesDone, uint64_t filesTotal,
                           uint64_t bytes, double seconds);

// `text` with each CR written as \r and each LF as \n, so that a name holding them prints on one
// terminal line.
CString ShowLineBreaks(const CString& text);

// A byte count in B, KiB, MiB, GiB or TiB with one decimal above bytes.
CString FormatBytes(uint64_t bytes);

// A byte count as FormatBytes() gives it with the exact count after it: "1.0 KiB (1024 bytes)".
CString FormatBytesExactly(uint64_t bytes);

// `value` with one decimal: "12.3".
CString FormatTenths(double value);

// `n` and the noun that goes with it: "1 file", "2 files".
CString Counted(uint64_t n, const TCHAR* one, const TCHAR* many);

// ": <cause>" after a message, or nothing where there is no cause.
CString WithCause(const CString& cause);

// The summary's line for what --exclude and --include left out: "Left out: 3 files, 1 folder";
// empty when they left out nothing, so that a run without them prints what it always has.
CString LeftOutLine(uint64_t nFiles, uint64_t nFolders);
