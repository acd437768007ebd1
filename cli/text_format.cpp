/*
 * Builds the pieces of text that progress lines, problems and summaries are put together from. The
 * functions keep no state and lean on each other: sizes get their decimal from FormatTenths(), and
 * the progress line formats both its byte count and its rate with FormatBytes(). A missing cause
 * or an empty left-out count gives an empty string, which callers append or test.
 */
#include "cli/text_format.h"

#include <cstdio>

CString FormatTenths(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return FromUtf8(buffer);
}

CString FormatBytes(uint64_t bytes) {
    if (bytes < 1024) return ToDecimal(static_cast<long long>(bytes)) + _T(" B");
    static const TCHAR* const kUnits[] = {_T("KiB"), _T("MiB"), _T("GiB"), _T("TiB")};
    double value = static_cast<double>(bytes) / 1024.0;
    // Unit 0 is KiB because the value was divided once already: 5242880 bytes start as 5120 KiB
    // and become 5.0 MiB after one pass. TiB ends the loop, so larger sizes only get a larger
    // number.
    size_t unit = 0;
    // Compared with what one decimal shows, so 1048575 bytes read 1.0 MiB and not 1024.0 KiB.
    while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    return FormatTenths(value) + _T(" ") + kUnits[unit];
}

CString FormatBytesExactly(uint64_t bytes) {
    return FormatBytes(bytes) + _T(" (") + ToDecimal(static_cast<long long>(bytes)) + _T(" bytes)");
}

CString FormatProgressLine(const CString& status, uint64_t filesDone, uint64_t filesTotal,
                           uint64_t bytes, double seconds) {
    // Until the first file is done the job shows no status: it is still collecting.
    if (status.empty()) {
        return _T("Collecting：") + ToDecimal(static_cast<long long>(filesTotal)) + _T(" files");
    }
    // The average since the start, not the current speed: 10485760 bytes in 4 seconds show as 2.5
    // MiB/s. Zero seconds give 0 B/s instead of a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    return status + _T("  ") + ToDecimal(static_cast<long long>(filesDone)) + _T("/") +
           ToDecimal(static_cast<long long>(filesTotal)) + _T(" files  ") + FormatBytes(bytes) +
           _T("  ") + FormatBytes(static_cast<uint64_t>(rate)) + _T("/s");
}

CString ShowLineBreaks(const CString& text) {
    CString shown;
    shown.reserve(text.size());
    for (const TCHAR c : text) {
        if (c == _T('\r')) {
            shown += _T("\\r");
        } else if (c == _T('\n')) {
            shown += _T("\\n");
        } else {
            shown += c;
        }
    }
    return shown;
}

CString Counted(uint64_t n, const TCHAR* one, const TCHAR* many) {
    // Zero takes the plural: "0 files".
    return ToDecimal(static_cast<long long>(n)) + _T(" ") + (n == 1 ? one : many);
}

CString WithCause(const CString& cause) { return cause.empty() ? CString() : _T(": ") + cause; }

CString LeftOutLine(uint64_t nFiles, uint64_t nFolders) {
    if (nFiles == 0 && nFolders == 0) return CString();
    return _T("Left out by --exclude and --include: ") + Counted(nFiles, _T("file"), _T("files")) +
           _T(", ") + Counted(nFolders, _T("folder"), _T("folders"));
}
