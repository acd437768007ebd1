// Stopping kestrova-split by a signal only POSIX has: SIGHUP, sent when its terminal goes away,
// ends the run like a termination request, with its own exit status 129.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/cli/posix_child.h"
#include "tests/cli/stop_cases.h"
#include "tests/support/process.h"

namespace testing_support {
namespace {

TEST_F(CliStopTest, HangUpDuringACopyLeavesNothingHalfWritten) {
    PosixChild child(m_exe, {m_src, m_out}, ErrorTarget::kCaptured);
    ASSERT_TRUE(child.Started()) << child.StartError();
    const bool underWay = WaitFor([&] { return CopyUnderWay(); }, 60);
    child.Signal(SIGHUP);
    const ProcessResult result = child.Wait();

    ASSERT_TRUE(underWay) << "the large copy never started: " << child.ErrorSoFar();
    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut
                               << ", signal: " << result.killedBySignal;
    EXPECT_EQ(result.exitCode, 129) << result.err;
    ExpectStoppedCleanly(result);
}

}  // namespace
}  // namespace testing_support
