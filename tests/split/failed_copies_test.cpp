// Copies that fail in the middle of a run: a rename refused at the end of the copy, and a file
// whose size can no longer be read. The run reports the file and goes on, and no temporary file
// stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/split/split_run_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

// A copy whose final rename fails (a folder stands at the destination name) removes its
// temporary file, reports the source and leaves the folder as it was; the run goes on.
TEST_F(SplitRunTest, CopyFailingAtRenameLeavesNoTemporaryFile) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("b.txt")), "b");
    WriteFile(Join(m_src, _T("c.txt")), "c");
    WriteFile(Join(m_out, _T("data1/b.txt/inside")), "inside");

    RunDirect(m_src, m_out);

    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"文件拆分失败 | " + U8(Join(m_src, _T("b.txt")))}));
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(FilesUnder(Join(m_out, _T("data1"))),
              (std::vector<CString>{_T("a.txt"), _T("b.txt/inside"), _T("c.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/b.txt/inside"))), "inside");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/c.txt"))), "c");
    EXPECT_EQ(Manifest(),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("b.txt"), _T("c.txt")}}}));
}

// A file whose size cannot be read (removed after collection) counts as 0 bytes, not as the
// size of the file before it: a.bin + c.bin fill data1 exactly, and d.bin opens data2. Its copy
// is still attempted and reported.
TEST_F(SplitRunTest, UnreadableSizeCountsAsZero) {
    WriteSparseFile(Join(m_src, _T("a.bin")), 3 * kMiB);
    WriteSparseFile(Join(m_src, _T("b.bin")), 1);
    WriteSparseFile(Join(m_src, _T("c.bin")), 2 * kMiB);
    WriteFile(Join(m_src, _T("d.bin")), "d");
    WriteFile(Join(m_src, _T("e.bin")), "e");

    PrepareRun(m_src, m_out);
    CollectFiles(Run());
    ASSERT_EQ(g_vecFiles.size(), 5u);
    std::filesystem::remove(FsPath(Join(m_src, _T("b.bin"))));
    SplitFiles(Run());

    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"文件拆分失败 | " + U8(Join(m_src, _T("b.bin")))}));
    EXPECT_EQ(Names(Join(m_out, _T("data1"))), (std::vector<CString>{_T("a.bin"), _T("c.bin")}));
    EXPECT_EQ(Names(Join(m_out, _T("data2"))), (std::vector<CString>{_T("d.bin"), _T("e.bin")}));
    EXPECT_FALSE(Exists(Join(m_out, _T("data3"))));
    EXPECT_EQ(StatusTexts().back(), "Spliting：100%");
}

}  // namespace
}  // namespace testing_support
