// Whole runs of kestrova-split: the batch folders and the manifest it leaves, what it writes to
// standard error (one line per report, a summary, no progress when standard error is not a
// terminal) and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// The same split whatever the number of copy threads.
TEST_F(CliRunTest, SplitsIntoBatchesAndPrintsOnlyASummary) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteSizedFile(Join(m_src, _T("c.bin")), 3u << 20, 1);
    WriteSizedFile(Join(m_src, _T("d.bin")), 3u << 20, 2);
    WriteFile(Join(m_src, _T("sub/b.txt")), "beta");

    struct Row {
        const TCHAR* target;
        std::vector<CString> options;
    };
    const std::vector<Row> rows = {{_T("out"), {}},
                                   {_T("out-jobs-1"), {_T("--jobs"), _T("1")}},
                                   {_T("out-jobs-3"), {_T("--jobs"), _T("3")}}};
    for (const Row& row : rows) {
        const CString out = m_temp / row.target;
        SCOPED_TRACE(ToUtf8(out));
        MakeDirs(out);
        const ProcessResult result = Split(m_src, out, row.options);

        ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_TRUE(StartsWith(lines[0], "Done: 4 of 4 files copied into 2 batch folders, "))
            << lines[0];
        EXPECT_NE(lines[0].find(" 0 failures, 0 skipped, "), std::string::npos) << lines[0];
        EXPECT_EQ(result.err.find('\r'), std::string::npos) << "progress drawn without a terminal";
        EXPECT_EQ(result.err.find("Spliting："), std::string::npos)
            << "progress drawn without a terminal";

        EXPECT_EQ(FilesUnder(out),
                  (std::vector<CString>{_T("data1/a.txt"), _T("data1/c.bin"), _T("data2/b.txt"),
                                        _T("data2/d.bin"), _T("file.txt")}));
        EXPECT_EQ(ReadFile(Join(out, _T("data1/a.txt"))), "alpha");
        EXPECT_EQ(ReadFile(Join(out, _T("data2/b.txt"))), "beta");
        EXPECT_TRUE(ReadFile(Join(out, _T("data1/c.bin"))) == ReadFile(Join(m_src, _T("c.bin"))));
        EXPECT_TRUE(ReadFile(Join(out, _T("data2/d.bin"))) == ReadFile(Join(m_src, _T("d.bin"))));
        EXPECT_EQ(ReadFile(Join(out, _T("file.txt"))),
                  ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("c.bin")}},
                                    {_T("data2"), {_T("b.txt"), _T("d.bin")}}}));
    }
}

// A name holding CR or LF would break the lines of file.txt: its copy and its manifest entry have
// "_" for each, and standard error says so on one line, the line breaks shown as \r and \n.
TEST_F(CliRunTest, NamesWithLineBreaksAreCopiedRenamedAndReported) {
    if (!RowRunsHere("names with line breaks",
                     ValidName(_T("a\rb.txt")) ? "" : "file names here cannot hold line breaks")) {
        return;
    }
    WriteFile(Join(m_src, _T("a\rb.txt")), "alpha");
    WriteFile(Join(m_src, _T("c\nd.txt")), "gamma");
    WriteFile(Join(m_src, _T("e.txt")), "epsilon");

    const ProcessResult result = Split(m_src, m_out);

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 3u) << result.err;
    const std::string source = ToUtf8(m_src) + ToUtf8(CString(1, kPathSeparator));
    EXPECT_EQ(lines[0], "Renamed: " + source + "a\\rb.txt -> a_b.txt");
    EXPECT_EQ(lines[1], "Renamed: " + source + "c\\nd.txt -> c_d.txt");
    EXPECT_TRUE(StartsWith(lines[2], "Done: 3 of 3 files copied into 1 batch folder, "))
        << lines[2];
    EXPECT_NE(lines[2].find(" 0 failures, 0 skipped, "), std::string::npos) << lines[2];
    EXPECT_EQ(FilesUnder(m_out), (std::vector<CString>{_T("data1/a_b.txt"), _T("data1/c_d.txt"),
                                                       _T("data1/e.txt"), _T("file.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/a_b.txt"))), "alpha");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/c_d.txt"))), "gamma");
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a_b.txt"), _T("c_d.txt"), _T("e.txt")}}}));
}

}  // namespace
}  // namespace testing_support
