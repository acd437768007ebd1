// A copy source is opened once, and its size and its copy come from that one open. What the batch
// rule and the copy see must be what the path-based services give: the size GetFileSize reads
// (also for a path that does not open), and the copy CopyFileAtomic makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/platform/copy_source_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// Files of every size the batch rule cares about, a folder, a pipe (where folders hold pipes) and
// a missing path: the source reads the same size as GetFileSize, and copies exactly the regular
// files.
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
        if (c.kind == 2 && !RowRunsHere(ToUtf8(c.name), PipesUnavailable())) continue;
        SCOPED_TRACE(c.name);
        const CString path = m_temp / c.name;
        if (c.kind == 0) WriteSparseFile(path, c.size);
        if (c.kind == 1) MakeDirs(path);
        if (c.kind == 2) MakeNamedPipe(path);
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

// The size the batch rule read may be out of date by the time the file is copied: a file that has
// grown since is copied whole, and one that has shrunk is copied as it is now, never padded or cut
// at the size read first.
TEST_F(CopySourceTest, CopyTakesTheFileAsItIsWhateverSizeWasReadBefore) {
    struct Case {
        const TCHAR* name;
        uint64_t before;
        uint64_t after;
    };
    const Case cases[] = {
        {_T("grows"), 1000, 3 * 1024 * 1024 + 17},
        {_T("grows-from-empty"), 0, 4096},
        {_T("shrinks"), 2 * 1024 * 1024, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.name));
        const CString path = m_temp / c.name;
        WriteSizedFile(path, c.before, 1);
        uint64_t size = 0;
        EXPECT_TRUE(fsvc::GetFileSize(path, size));
        EXPECT_EQ(size, c.before);
        WriteSizedFile(path, c.after, 2);
        fsvc::CopySource source(path);

        CStopFlag stop;
        const CString destination = Join(m_out, c.name);
        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, destination, stop, nullptr)),
                     "copied");
        EXPECT_TRUE(ReadFile(destination) == ReadFile(path));
    }
}

// A file the user may not read does not open, yet its size is read from the path as GetFileSize
// reads it (the batch rule counts it), and its copy fails. Root reads everything, so this runs in
// a child that has given up root; any other user loses read access to the file instead.
TEST_F(CopySourceTest, UnreadableFileKeepsItsSizeAndFailsToCopy) {
    const CString secret = m_temp / _T("secret.bin");
    WriteSparseFile(secret, 12345);
    namespace fs = std::filesystem;
    fs::permissions(FsPath(secret), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(FsPath(m_temp.Path()), fs::perms::all);
    fs::permissions(FsPath(m_out), fs::perms::all);

    const bool asRoot = RunningAsRoot();
    const CString out = m_out;
    const UnprivilegedRun run = RunUnprivileged([&] {
        std::error_code error;
        if (!asRoot && (fs::permissions(FsPath(secret), fs::perms::none, error), error)) {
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
