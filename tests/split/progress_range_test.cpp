// The progress of a run of more files than a 16-bit bar range holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/split/split_run_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

// More than 65,535 files: the bar gets the true count as its range and ends at that bound, and
// the status line ends at 100%. Every path is missing, so each copy fails at once.
TEST_F(SplitRunTest, ProgressRangeHoldsTrueCountAboveSixteenBits) {
    constexpr int kFiles = 70000;
    PrepareRun(m_src, m_out);
    const CString missing = m_temp / _T("missing");
    g_vecFiles.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) g_vecFiles.push_back(Join(missing, ToDecimal(i)));
    SetErrorBoxHost(nullptr);  // the failures are counted; 70,000 recorded boxes add nothing

    SplitFiles(Run());

    const std::vector<std::string> entries = m_log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "range 0 70000");
    EXPECT_EQ(m_progress.Upper(), kFiles);
    EXPECT_EQ(m_progress.Position(), kFiles);
    EXPECT_EQ(m_log.Count("step"), static_cast<size_t>(kFiles));
    const std::vector<std::string> statuses = StatusTexts();
    ASSERT_EQ(statuses.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(statuses[kFiles / 2 - 1], "Spliting：50%");
    EXPECT_EQ(statuses.back(), "Spliting：100%");
    EXPECT_EQ(Run().counters.nFailures.load(), static_cast<uint64_t>(kFiles));
    EXPECT_EQ(Manifest(), ExpectedManifest({{_T("data1"), {}}}));
}

}  // namespace
}  // namespace testing_support
