#include <gtest/gtest.h>

#include "tests/support/recorders.h"

namespace testing_support {
namespace {

using BatchRuleTest = JobTest;

// The seven files of the worked example, collected in this order from one folder.
TEST_F(BatchRuleTest, WorkedExampleFillsFourBatches) {
    const std::vector<std::pair<CString, uint64_t>> files = {
        {_T("a.bin"), 3145728}, {_T("b.bin"), 2097152}, {_T("c.bin"), 1}, {_T("d.bin"), 6291456},
        {_T("e.bin"), 1048576}, {_T("f.bin"), 4194304}, {_T("g.bin"), 1}};
    for (const auto& [name, size] : files) WriteSparseFile(Join(m_src, name), size);

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(Join(m_out, _T("data1"))), (std::vector<CString>{_T("a.bin"), _T("b.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))), (std::vector<CString>{_T("c.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data3"))), (std::vector<CString>{_T("d.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data4"))),
              (std::vector<CString>{_T("e.bin"), _T("f.bin"), _T("g.bin")}));
    EXPECT_FALSE(Exists(Join(m_out, _T("data5"))));
    EXPECT_EQ(g_nBatch, 4);
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{
                                 "Spliting：14%", "Spliting：28%", "Spliting：42%", "Spliting：57%",
                                 "Spliting：71%", "Spliting：85%", "Spliting：100%"}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.bin"), _T("b.bin")}},
                                {_T("data2"), {_T("c.bin")}},
                                {_T("data3"), {_T("d.bin")}},
                                {_T("data4"), {_T("e.bin"), _T("f.bin"), _T("g.bin")}}}));
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace testing_support
