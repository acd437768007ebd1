// Stopping kestrova-split from outside while it copies a large file: Ctrl-C (exit 130) and a
// termination request (exit 143) end the run with nothing half-written: no manifest, no
// temporary file, and the files copied before stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/stop_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

struct StopCase {
    const char* what;
    bool interrupt;  // Ctrl-C, else a termination request (SIGTERM; Ctrl-Break on Windows)
    int exitCode;
    std::string unavailable;  // what keeps the row from running here, if anything
};

TEST_F(CliStopTest, StopDuringACopyLeavesNothingHalfWritten) {
    const StopCase cases[] = {
        {"interrupt", true, 130, ""},
        {"terminate", false, 143, TerminateUnavailable()},
    };
    for (const StopCase& c : cases) {
        if (!RowRunsHere(c.what, c.unavailable)) continue;
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);

        ChildProcess child(m_exe, {m_src, m_out});
        ASSERT_TRUE(child.Started()) << child.StartError();
        const bool underWay = WaitFor([&] { return CopyUnderWay(); }, 60);
        if (c.interrupt) {
            child.Interrupt();
        } else {
            child.Terminate();
        }
        const ProcessResult result = child.Wait();

        ASSERT_TRUE(underWay) << "the large copy never started: " << child.ErrorSoFar();
        ASSERT_TRUE(result.exited)
            << "timed out: " << result.timedOut << ", signal: " << result.killedBySignal;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        ExpectStoppedCleanly(result);
    }
}

// On a terminal the progress line is redrawn in place while the copy runs.
TEST_F(CliStopTest, TerminalShowsProgressUntilInterrupted) {
    ChildProcess child(m_exe, {m_src, m_out}, /*errorToTerminal=*/true);
    if (!child.Started() && child.StartError().find("pseudo-terminal") != std::string::npos) {
        GTEST_SKIP() << child.StartError();
    }
    ASSERT_TRUE(child.Started()) << child.StartError();
    const bool progressShown =
        WaitFor([&] { return child.ErrorSoFar().find("\rSpliting：") != std::string::npos; }, 60);
    child.Interrupt();
    const ProcessResult result = child.Wait();

    EXPECT_TRUE(progressShown) << result.err;
    EXPECT_NE(result.err.find("/3 files  "), std::string::npos) << result.err;
    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 130);
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

}  // namespace
}  // namespace testing_support
