// Collector cases that need POSIX: entries made unreadable for an ordinary user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "tests/split/collector_cases.h"
#include "tests/support/recorders.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Files and folders the user may not read are left out without a message; the walk goes on.
TEST_F(CollectorTest, UnreadableEntriesAreLeftOut) {
    for (const TCHAR* file : {_T("a.txt"), _T("secret.txt"), _T("z.txt"), _T("locked/in.txt")}) {
        WriteFile(Under(m_src, file), "x");
    }
    fs::permissions(FsPath(m_temp.Path()),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(FsPath(m_src), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    fs::permissions(FsPath(Under(m_src, _T("secret.txt"))), fs::perms::none);
    fs::permissions(FsPath(Under(m_src, _T("locked"))), fs::perms::none);

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            std::string collected;
            for (const CString& path : Collect(m_src)) collected += U8(path) + "\n";
            for (const std::string& box : Boxes()) collected += "box " + box + "\n";
            return collected;
        },
        m_src);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output,
              U8(Under(m_src, _T("a.txt"))) + "\n" + U8(Under(m_src, _T("z.txt"))) + "\n");
}

}  // namespace
}  // namespace testing_support
