// A whole run of kestrova-split that needs POSIX: a copy failing part-way through the file size
// limit that a shell sets around the program; Windows has no such limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// One copy fails part-way (the file size limit, set by a shell around the program); its failure
// is reported, the files after it are still copied and listed, and the status is 1.
TEST_F(CliRunTest, ACopyFailingPartWayIsReportedAndTheRunGoesOn) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteSizedFile(Join(m_src, _T("big.bin")), 256u << 10, 4);
    WriteFile(Join(m_src, _T("c.txt")), "gamma");

    // 64 blocks of 512 or 1024 bytes: far below big.bin, far above the rest and the manifest.
    ChildProcess child(
        _T("/bin/sh"),
        {_T("-c"), _T("trap '' XFSZ; ulimit -f 64 && exec \"$0\" \"$@\""), m_exe, m_src, m_out});
    ASSERT_TRUE(child.Started()) << child.StartError();
    const ProcessResult result = child.Wait();

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0], "文件拆分失败: " + Join(m_src, _T("big.bin")));
    EXPECT_TRUE(StartsWith(lines[1], "Done: 2 of 3 files copied into 1 batch folders, "))
        << lines[1];
    EXPECT_NE(lines[1].find(" 1 failures, "), std::string::npos) << lines[1];
    EXPECT_EQ(FilesUnder(m_out),
              (std::vector<CString>{_T("data1/a.txt"), _T("data1/c.txt"), _T("file.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/c.txt"))), "gamma");
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("c.txt")}}}));
}

}  // namespace
}  // namespace testing_support
