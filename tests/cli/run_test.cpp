// Whole runs of kestrova-split: the batch folders and the manifest it leaves, what it writes to
// standard error (one line per error box, a summary, no progress when standard error is not a
// terminal) and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

TEST_F(CliRunTest, SplitsIntoBatchesAndPrintsOnlyASummary) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteSizedFile(Join(m_src, _T("c.bin")), 3u << 20, 1);
    WriteSizedFile(Join(m_src, _T("d.bin")), 3u << 20, 2);
    WriteFile(Join(m_src, _T("sub/b.txt")), "beta");

    const ProcessResult result = Split(m_src, m_out);

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(StartsWith(lines[0], "Done: 4 of 4 files copied into 2 batch folders, "))
        << lines[0];
    EXPECT_NE(lines[0].find(" 0 failures, "), std::string::npos) << lines[0];
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << "progress drawn without a terminal";
    EXPECT_EQ(result.err.find("Spliting："), std::string::npos)
        << "progress drawn without a terminal";

    EXPECT_EQ(FilesUnder(m_out),
              (std::vector<CString>{_T("data1/a.txt"), _T("data1/c.bin"), _T("data2/b.txt"),
                                    _T("data2/d.bin"), _T("file.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/a.txt"))), "alpha");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data2/b.txt"))), "beta");
    EXPECT_TRUE(ReadFile(Join(m_out, _T("data1/c.bin"))) == ReadFile(Join(m_src, _T("c.bin"))));
    EXPECT_TRUE(ReadFile(Join(m_out, _T("data2/d.bin"))) == ReadFile(Join(m_src, _T("d.bin"))));
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("c.bin")}},
                                {_T("data2"), {_T("b.txt"), _T("d.bin")}}}));
}

// The folder check accepts a readable file as the source; there is nothing to walk in it, so the
// run copies nothing and lists the one empty batch folder.
TEST_F(CliRunTest, SourceThatIsAFileCopiesNothing) {
    const CString file = m_temp / _T("single.txt");
    WriteFile(file, "single");

    const ProcessResult result = Split(file, m_out);

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(StartsWith(result.err, "Done: 0 of 0 files")) << result.err;
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("data1"), _T("file.txt")}));
    EXPECT_TRUE(Names(Join(m_out, _T("data1"))).empty());
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))), ExpectedManifest({{_T("data1"), {}}}));
    EXPECT_EQ(ReadFile(file), "single");
}

// A target that is a regular file passes the folder check, so every step fails: each failure is
// one "caption: text" line, the run goes on to the end, and the status is 1.
TEST_F(CliRunTest, TargetThatIsAFileFailsEveryCopyAndGoesOn) {
    const CString target = m_temp / _T("target.txt");
    WriteFile(target, "keep");
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteFile(Join(m_src, _T("b.txt")), "beta");

    const ProcessResult result = Split(m_src, target);

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 5u) << result.err;
    EXPECT_EQ(lines[0], "文件拆分失败: " + ToUtf8(Join(m_src, _T("a.txt"))));
    EXPECT_EQ(lines[1], "文件拆分失败: " + ToUtf8(Join(m_src, _T("b.txt"))));
    EXPECT_EQ(lines[2], "错误: 文件记录路径不存在");  // data1 could not be listed
    EXPECT_EQ(lines[3], "错误: 文件记录路径不存在");  // nowhere to write file.txt
    EXPECT_TRUE(StartsWith(lines[4], "Done: 0 of 2 files")) << lines[4];
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_FALSE(HasTemporaryFiles(m_temp.Path()));
}

}  // namespace
}  // namespace testing_support
