// Manifest cases that need POSIX: names held as bytes that need not be UTF-8, and folders made
// read-only for an ordinary user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/split/manifest_cases.h"
#include "tests/support/recorders.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// Each byte that is not part of valid UTF-8 becomes U+DC80..U+DCFF; the valid é around it is
// converted as usual.
TEST(ManifestBytesTest, BytesThatAreNotUtf8BecomeLoneSurrogates) {
    EXPECT_EQ(ManifestBytes({Note("data1", {"\xFFz\xC3\xC3\xA9"})}),
              Hex("FF FE 64 00 61 00 74 00 61 00 31 00 0D 00 0A 00"
                  "FF DC 7A 00 C3 DC E9 00 0D 00 0A 00"
                  "0D 00 0A 00 0D 00 0A 00"));
}

// A target the user may not write into: the manifest cannot be written, a box names its path, and
// the earlier manifest stays whole.
TEST_F(ManifestTest, WriteFileListReportsAManifestThatCannotBeWritten) {
    const CString manifest = Join(m_out, _T("file.txt"));
    WriteFile(manifest, "earlier manifest");
    namespace fs = std::filesystem;
    fs::permissions(FsPath(m_temp.Path()),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(FsPath(m_out), fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_exec | fs::perms::others_exec);
    g_vecNotes = kWorkedNotes;

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            WriteFileList(Run(), m_out);
            std::string boxes;
            for (const std::string& box : Boxes()) boxes += box + "\n";
            return boxes;
        },
        m_out);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output, "错误 | 文件记录写入失败：" + U8(manifest) + "\n");
    EXPECT_EQ(ReadFile(manifest), "earlier manifest");
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}

}  // namespace
}  // namespace testing_support
