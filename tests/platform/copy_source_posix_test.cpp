// A copy source that needs POSIX: the copy reads the open file, which Windows copies by path
// instead (CopyFileExW takes a path), so there a file replaced after the open is copied as it is
// then.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/platform/copy_source_cases.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// The copy reads the file that was opened: a source replaced under its path after the open still
// gives the content and size it had when it was opened, so the size counted and the bytes copied
// belong to the same file.
TEST_F(CopySourceTest, CopyReadsTheFileThatWasOpened) {
    const CString path = m_temp / _T("a.txt");
    WriteFile(path, "first");
    fsvc::CopySource source(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    WriteFile(path, "a much longer second content");

    uint64_t size = 0;
    EXPECT_TRUE(source.GetSize(size));
    EXPECT_EQ(size, 5u);
    CStopFlag stop;
    EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, Join(m_out, _T("a.txt")), stop, nullptr)),
                 "copied");
    EXPECT_EQ(ReadFile(Join(m_out, _T("a.txt"))), "first");
}

}  // namespace
}  // namespace testing_support
