// A failed copy that needs Linux: a source whose reading fails part-way, which /proc provides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/split/split_run_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

// A copy whose reading fails part-way (this process's own memory file answers reads at offset 0
// with an I/O error) removes its temporary file, and the same-named file an earlier run left
// stays whole.
TEST_F(SplitRunTest, CopyFailingWhileReadingKeepsEarlierFileWhole) {
    const CString failing = _T("/proc/self/mem");
    if (!fsvc::ProbeOpenForReading(failing)) {
        GTEST_SKIP() << "/proc/self/mem does not open as a regular file here";
    }
    WriteFile(Join(m_out, _T("data1/mem")), "earlier copy");
    WriteFile(Join(m_src, _T("z.txt")), "z");

    PrepareRun(m_src, m_out);
    g_vecFiles = {failing, Join(m_src, _T("z.txt"))};
    SplitFiles(Run());

    EXPECT_EQ(Boxes(), (std::vector<std::string>{"文件拆分失败 | /proc/self/mem"}));
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/mem"))), "earlier copy");
    EXPECT_EQ(Names(Join(m_out, _T("data1"))), (std::vector<CString>{_T("mem"), _T("z.txt")}));
    EXPECT_EQ(Manifest(), ExpectedManifest({{_T("data1"), {_T("mem"), _T("z.txt")}}}));
}

}  // namespace
}  // namespace testing_support
