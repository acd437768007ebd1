// --link where SOURCE and TARGET lie on two file systems: no link can be made there, so every
// file is copied instead and counted as such, and the target is what a split that copies leaves.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/other_file_system_posix.h"
#include "tests/support/recorders.h"
#include "tests/support/tree_builder.h"

namespace testing_support {
namespace {

class LinkAcrossFileSystemsTest : public JobTest {};

TEST_F(LinkAcrossFileSystemsTest, EveryFileIsCopiedInsteadAndCounted) {
    ShmFolder shm;
    const std::string unavailable = shm.UnavailableBeside(m_out);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const CString src = Join(shm.Path(), _T("src"));
    MakeDirs(src);
    TreeShape shape;
    shape.seed = 41;
    shape.files = 30;
    shape.largeMax = 1024 * 1024;
    BuildTree(src, shape);
    const CString copied = m_temp / _T("copied");
    MakeDirs(copied);
    RunDirect(src, copied);
    ASSERT_TRUE(Run().counters.bFinished);

    PrepareRun(src, m_out);
    Run().settings.bLink = true;
    CollectFiles(Run());
    SplitFiles(Run());
    EXPECT_TRUE(Run().counters.bFinished);
    EXPECT_EQ(Run().counters.nFailures, 0u);
    EXPECT_EQ(Run().counters.nLinked, 0u);
    EXPECT_EQ(Run().counters.nNotLinked, g_vecFiles.size());
    EXPECT_EQ(Run().counters.nFilesCopied, g_vecFiles.size());
    EXPECT_TRUE(ContentsUnder(m_out) == ContentsUnder(copied));
    EXPECT_FALSE(HasTemporaryFiles(Join(m_out, _T("data1"))));
}

}  // namespace
}  // namespace testing_support
