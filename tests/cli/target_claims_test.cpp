// kestrova-split against a target that another run holds: the run holding it is another process
// (this test, through the same lock the program takes), and the program is run for real.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// A run is refused while another holds its target, one of its batch folders or the folder it is
// a batch folder of; so is --verify. Runs into two batch folders of one folder are not.
TEST_F(CliRunTest, RunsIntoNestedTargetsAreRefusedInBothDirections) {
    struct Case {
        const char* what;
        const char* held;    // under the case's folder T
        bool verify;         // --verify TARGET, else SOURCE TARGET
        const char* target;  // under T
        int exitCode;
    };
    const Case cases[] = {
        {"split into a batch folder of a held target", "", false, "data1", 2},
        {"split into a target whose batch folder is held", "data1", false, "", 2},
        {"split into a batch folder's batch folder", "data1", false, "data1/data2", 2},
        {"split into another batch folder of one folder", "data2", false, "data1", 0},
        {"verify of a held target", "", true, "", 2},
        {"verify of a target whose batch folder is held", "data1", true, "", 2},
        {"verify of a batch folder of a held target", "", true, "data1", 2},
    };
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString folder = m_temp / (_T("T") + ToDecimal(++row));
        MakeDirs(Join(folder, _T("data1/data2")));
        MakeDirs(Join(folder, _T("data2")));
        const CString held = *c.held ? Join(folder, FromUtf8(c.held)) : folder;
        const CString target = *c.target ? Join(folder, FromUtf8(c.target)) : folder;
        fsvc::TargetLock otherRun;
        ASSERT_TRUE(otherRun.Acquire(held));
        std::vector<CString> arguments;
        if (c.verify) {
            arguments = {_T("--verify"), target};
        } else {
            arguments = {m_src, target};
        }
        ChildProcess child(m_exe, arguments);
        ASSERT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait();
        otherRun.Release();

        ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.exitCode == 2) {
            EXPECT_EQ(result.err, "错误: 目标文件路径正被另一个拆分使用: " + ToUtf8(target) + "\n");
            EXPECT_FALSE(Exists(Join(target, _T("file.txt"))));
        } else {
            EXPECT_EQ(ReadFile(Join(target, _T("data1/a.txt"))), "alpha");
        }
    }
}

}  // namespace
}  // namespace testing_support
