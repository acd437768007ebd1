// A copy source is opened once, and its size and its copy come from that one open. What the batch
// rule and the copy see must be what the path-based services give: the size GetFileSize reads
// (also for a path that does not open), and the copy CopyFileAtomic makes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

class CopySourceTest : public ::testing::Test {
  protected:
    CopySourceTest() : m_out(m_temp / _T("out")) { MakeDirs(m_out); }

    // The size a copy source reads and the size GetFileSize reads, with their success flags.
    static std::string Sizes(const CString& path) {
        uint64_t viaSource = 77;
        uint64_t viaPath = 77;
        fsvc::CopySource source(path);
        const bool readSource = source.GetSize(viaSource);
        const bool readPath = fsvc::GetFileSize(path, viaPath);
        return std::to_string(readSource) + " " + std::to_string(viaSource) + " | " +
               std::to_string(readPath) + " " + std::to_string(viaPath);
    }

    TempDir m_temp;
    CString m_out;
};

// Files of every size the batch rule cares about, a folder, a pipe and a missing path: the source
// reads the same size as GetFileSize, and copies exactly the regular files.
TEST_F(CopySourceTest, SizeAndCopyMatchThePathBasedServices) {
    struct Case {
        const TCHAR* name;
        int kind;  // 0 sparse file of `size` bytes, 1 folder, 2 pipe, 3 missing
        uint64_t size;
        const char* result;
    };
    const Case cases[] = {
        {_T("empty"), 0, 0, "copied"},
        {_T("limit"), 0, 0x500000, "copied"},
        {_T("past-4-GiB"), 0, (5ull << 30) + 3, "copied"},
        {_T("folder"), 1, 0, "failed"},
        {_T("pipe"), 2, 0, "failed"},
        {_T("missing"), 3, 0, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CString path = m_temp / c.name;
        if (c.kind == 0) WriteSparseFile(path, c.size);
        if (c.kind == 1) MakeDirs(path);
        if (c.kind == 2) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        }
        // Only the small files are copied: the size is what this test is about.
        const bool copy = c.size < (1u << 30);

        const std::string sizes = Sizes(path);
        EXPECT_EQ(sizes.substr(0, sizes.find(" | ")), sizes.substr(sizes.find(" | ") + 3));
        if (c.kind == 0) {
            EXPECT_EQ(sizes, "1 " + std::to_string(c.size) + " | 1 " + std::to_string(c.size));
        }
        if (c.kind == 3) {
            EXPECT_EQ(sizes, "0 0 | 0 0");
        }
        if (!copy) continue;

        fsvc::CopySource source(path);
        CStopFlag stop;
        const CString destination = Join(m_out, c.name);
        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, destination, stop, nullptr)),
                     c.result);
        EXPECT_EQ(Exists(destination), std::string(c.result) == "copied");
        if (c.kind == 0) {
            EXPECT_TRUE(ReadFile(destination) == ReadFile(path));
        }
        EXPECT_FALSE(HasTemporaryFiles(m_out));
    }
}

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

// A stop raised before the copy starts copies nothing and leaves no file.
TEST_F(CopySourceTest, StopBeforeTheCopyLeavesNothing) {
    const CString path = m_temp / _T("a.txt");
    WriteFile(path, "content");
    fsvc::CopySource source(path);
    CStopFlag stop;
    stop.Raise();
    EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, Join(m_out, _T("a.txt")), stop, nullptr)),
                 "stopped");
    EXPECT_TRUE(Names(m_out).empty());
}

// A file the user may not read does not open, yet its size is read from the path as GetFileSize
// reads it (the batch rule counts it), and its copy fails. Root reads everything, so this runs in
// a child that has given up root; any other user loses read access to the file instead.
TEST_F(CopySourceTest, UnreadableFileKeepsItsSizeAndFailsToCopy) {
    const CString secret = m_temp / _T("secret.bin");
    WriteSparseFile(secret, 12345);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(m_out.c_str(), 0777), 0);

    const bool asRoot = RunningAsRoot();
    const CString out = m_out;
    const UnprivilegedRun run = RunUnprivileged([&] {
        if (!asRoot && ::chmod(secret.c_str(), 0) != 0) {
            return std::string("the file could not be made unreadable");
        }
        const std::string sizes = Sizes(secret);
        fsvc::CopySource source(secret);
        CStopFlag stop;
        return sizes + " " +
               ResultName(
                   fsvc::CopyFileAtomic(source, Join(out, _T("secret.bin")), stop, nullptr)) +
               (HasTemporaryFiles(out) ? " temporary file left" : "");
    });
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output, "1 12345 | 1 12345 failed");
}

}  // namespace
}  // namespace testing_support
