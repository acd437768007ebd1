// The texts kestrova-split writes: byte counts, the progress line, and names made to fit on one
// line.
#include <gtest/gtest.h>

#include "cli/split_cli.h"

namespace {

TEST(FormatBytes, UsesTheLargestUnitWithOneDecimal) {
    const struct {
        uint64_t bytes;
        const TCHAR* text;
    } cases[] = {
        {0, _T("0 B")},
        {1, _T("1 B")},
        {1023, _T("1023 B")},
        {1024, _T("1.0 KiB")},
        {1126, _T("1.1 KiB")},
        {1536, _T("1.5 KiB")},
        {10240, _T("10.0 KiB")},
        {1048575, _T("1.0 MiB")},
        {1048576, _T("1.0 MiB")},
        {0x500000, _T("5.0 MiB")},
        {12897485, _T("12.3 MiB")},
        {1073741824, _T("1.0 GiB")},
        {3221225472ull, _T("3.0 GiB")},
        {5497558138880ull, _T("5.0 TiB")},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes << " bytes";
}

// The rate is bytes over seconds in the same units: 12897485 bytes in 0.5 s are 25794970 a second,
// shown as 24.6 MiB/s. Zero seconds must give 0 B/s, whatever the byte count. An empty status
// selects the collecting text, which shows only the total.
TEST(FormatProgressLine, JoinsStatusCountsBytesAndRate) {
    const struct {
        const TCHAR* status;
        uint64_t done;
        uint64_t total;
        uint64_t bytes;
        double seconds;
        const TCHAR* line;
    } cases[] = {
        {_T("Spliting：57%"), 1234, 5000, 12897485, 0.5,
         _T("Spliting：57%  1234/5000 files  12.3 MiB  24.6 MiB/s")},
        {_T("Spliting：100%"), 7, 7, 1000, 4.0, _T("Spliting：100%  7/7 files  1000 B  250 B/s")},
        {_T("Spliting：0%"), 0, 0, 0, 0.0, _T("Spliting：0%  0/0 files  0 B  0 B/s")},
        {_T("Spliting：0%"), 0, 3, 4096, 0.0, _T("Spliting：0%  0/3 files  4.0 KiB  0 B/s")},
        // No status yet: the job is still collecting.
        {_T(""), 0, 812, 0, 1.0, _T("Collecting：812 files")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatProgressLine(c.status, c.done, c.total, c.bytes, c.seconds), c.line);
    }
}

// Backslashes are not doubled, so a real CR and a backslash followed by r come out alike. The
// result is for reading and cannot be turned back into the name.
TEST(ShowLineBreaks, WritesCrAndLfAsTheirEscapes) {
    const struct {
        const TCHAR* text;
        const TCHAR* shown;
    } cases[] = {
        {_T(""), _T("")},
        {_T("/src/plain.txt"), _T("/src/plain.txt")},
        {_T("/src/a\rb.txt"), _T("/src/a\\rb.txt")},
        {_T("/src/a\nb.txt"), _T("/src/a\\nb.txt")},
        {_T("\r\n\n\r"), _T("\\r\\n\\n\\r")},
        {_T("/数据/行\r尾"), _T("/数据/行\\r尾")},
        // Other control characters and backslashes stay as they are.
        {_T("tab\there\\r"), _T("tab\there\\r")},
    };
    for (const auto& c : cases) EXPECT_EQ(ShowLineBreaks(c.text), c.shown);
}

}  // namespace
