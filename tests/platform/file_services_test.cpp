// The file and folder services the collector, the splitter and the listing rely on: the probe that
// decides which files are collected, the folder tests, folder creation, sizes, listings in NTFS
// order and folder identities.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

class FileServicesTest : public ::testing::Test {
  protected:
    // A named pipe at `path`.
    static void MakeFifo(const CString& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }

    TempDir m_temp;
};

// Probes `path` on another thread. A probe that waits for a writer would hang the collector on a
// pipe; after a generous wait the test opens the pipe for writing to set the probe free, and fails.
bool ProbeWithoutBlocking(const CString& path, bool& blocked) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread probe([&] {
        result = fsvc::ProbeOpenForReading(path);
        done = true;
    });
    blocked = !WaitFor([&] { return done.load(); }, 10);
    int writer = -1;
    if (blocked) writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    probe.join();
    if (writer >= 0) ::close(writer);
    return result;
}

TEST_F(FileServicesTest, ProbeOpensOnlyReadableRegularFiles) {
    const CString file = m_temp / _T("file.txt");
    const CString empty = m_temp / _T("empty.txt");
    const CString folder = m_temp / _T("folder");
    const CString fifo = m_temp / _T("pipe");
    WriteFile(file, "content");
    WriteFile(empty, "");
    MakeDirs(folder);
    MakeFifo(fifo);
    std::filesystem::create_symlink(FsPath(file), FsPath(m_temp / _T("file-link")));
    std::filesystem::create_symlink(FsPath(folder), FsPath(m_temp / _T("folder-link")));
    std::filesystem::create_symlink(FsPath(m_temp / _T("gone")), FsPath(m_temp / _T("dangling")));

    const struct {
        CString path;
        bool readable;
    } cases[] = {
        {file, true},
        {empty, true},
        {m_temp / _T("file-link"), true},
        {folder, false},
        {m_temp / _T("folder-link"), false},
        {fifo, false},
        {_T("/dev/null"), false},
        {m_temp / _T("missing.txt"), false},
        {m_temp / _T("dangling"), false},
        {_T(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool blocked = false;
        EXPECT_EQ(ProbeWithoutBlocking(c.path, blocked), c.readable);
        EXPECT_FALSE(blocked) << "the probe waited for a writer";
    }
}

// A file the user may not read is not collected. Root reads everything, so the probe runs in a
// child that has given up root for the "nobody" account; any other user loses read access to the
// file instead.
TEST_F(FileServicesTest, ProbeRefusesAFileTheUserMayNotRead) {
    const CString secret = m_temp / _T("secret.txt");
    const CString open = m_temp / _T("open.txt");
    WriteFile(secret, "secret");
    WriteFile(open, "open");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);

    const bool asRoot = RunningAsRoot();
    const UnprivilegedRun run = RunUnprivileged([&] {
        if (!asRoot && ::chmod(secret.c_str(), 0) != 0) {
            return std::string("the file could not be made unreadable");
        }
        // The readable file shows that the folder is reachable.
        std::string probed;
        for (const auto& [label, path] : {std::pair{"open", open}, std::pair{"secret", secret}}) {
            probed += label;
            probed += fsvc::ProbeOpenForReading(path) ? " readable\n" : " refused\n";
        }
        return probed;
    });
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output, "open readable\nsecret refused\n");
}

TEST_F(FileServicesTest, IsDirectoryFollowsLinks) {
    const CString folder = m_temp / _T("folder");
    const CString file = m_temp / _T("file.txt");
    MakeDirs(folder);
    WriteFile(file, "x");
    std::filesystem::create_directory_symlink(FsPath(folder), FsPath(m_temp / _T("link")));
    MakeFifo(m_temp / _T("pipe"));

    EXPECT_TRUE(fsvc::IsDirectory(folder));
    EXPECT_TRUE(fsvc::IsDirectory(m_temp / _T("link")));
    EXPECT_FALSE(fsvc::IsDirectory(file));
    EXPECT_FALSE(fsvc::IsDirectory(m_temp / _T("pipe")));
    EXPECT_FALSE(fsvc::IsDirectory(m_temp / _T("missing")));
    EXPECT_FALSE(fsvc::IsDirectory(_T("")));
}

TEST_F(FileServicesTest, IsDirectoryEmptyCountsEveryEntry) {
    const CString empty = m_temp / _T("empty");
    const CString hidden = m_temp / _T("hidden");
    const CString nested = m_temp / _T("nested");
    MakeDirs(empty);
    WriteFile(Join(hidden, _T(".keep")), "");
    MakeDirs(Join(nested, _T("inner")));
    WriteFile(m_temp / _T("file.txt"), "");

    EXPECT_TRUE(fsvc::IsDirectoryEmpty(empty));
    EXPECT_FALSE(fsvc::IsDirectoryEmpty(hidden));
    EXPECT_FALSE(fsvc::IsDirectoryEmpty(nested));
    EXPECT_FALSE(fsvc::IsDirectoryEmpty(m_temp / _T("missing")));
    EXPECT_FALSE(fsvc::IsDirectoryEmpty(m_temp / _T("file.txt")));
}

TEST_F(FileServicesTest, CreateFolderMakesOneNewLevel) {
    const CString folder = m_temp / _T("data1");
    EXPECT_TRUE(fsvc::CreateFolder(folder));
    EXPECT_TRUE(fsvc::IsDirectory(folder));
    EXPECT_FALSE(fsvc::CreateFolder(folder)) << "an existing folder is not created again";
    EXPECT_TRUE(fsvc::IsDirectoryEmpty(folder));

    EXPECT_FALSE(fsvc::CreateFolder(m_temp / _T("missing/data1"))) << "only one level";
    EXPECT_FALSE(Exists(m_temp / _T("missing")));

    WriteFile(m_temp / _T("file.txt"), "x");
    EXPECT_FALSE(fsvc::CreateFolder(m_temp / _T("file.txt")));
    EXPECT_FALSE(fsvc::CreateFolder(m_temp / _T("file.txt/data1")));
    EXPECT_EQ(ReadFile(m_temp / _T("file.txt")), "x");
}

TEST_F(FileServicesTest, GetFileSizeGivesExactSizesAndZeroForMissing) {
    const struct {
        const TCHAR* name;
        uint64_t size;
    } files[] = {
        {_T("empty"), 0},
        {_T("small"), 12345},
        {_T("limit"), 0x500000},
        {_T("past-4-GiB"), (5ull << 30) + 3},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        WriteSparseFile(m_temp / f.name, f.size);
        uint64_t size = 77;
        EXPECT_TRUE(fsvc::GetFileSize(m_temp / f.name, size));
        EXPECT_EQ(size, f.size);
    }
    uint64_t size = 77;
    EXPECT_FALSE(fsvc::GetFileSize(m_temp / _T("missing"), size));
    EXPECT_EQ(size, 0u);
}

TEST_F(FileServicesTest, ListFolderGivesEntriesInNtfsOrder) {
    const CString folder = m_temp / _T("folder");
    for (const TCHAR* name : {_T("b.txt"), _T("a.txt"), _T("A.txt"), _T("_x"), _T(".hidden"),
                              _T("9"), _T("10"), _T("é")}) {
        WriteFile(Join(folder, name), "x");
    }
    WriteFile(Join(folder, _T("C/inner.txt")), "x");
    std::filesystem::create_symlink(FsPath(m_temp / _T("gone")), FsPath(Join(folder, _T("link"))));

    std::vector<CString> names;
    ASSERT_TRUE(fsvc::ListFolder(folder, names));
    EXPECT_EQ(names,
              (std::vector<CString>{_T(".hidden"), _T("10"), _T("9"), _T("A.txt"), _T("a.txt"),
                                    _T("b.txt"), _T("C"), _T("link"), _T("_x"), _T("é")}));

    MakeDirs(m_temp / _T("empty"));
    names.clear();
    EXPECT_TRUE(fsvc::ListFolder(m_temp / _T("empty"), names));
    EXPECT_TRUE(names.empty());

    EXPECT_FALSE(fsvc::ListFolder(m_temp / _T("missing"), names));
    EXPECT_FALSE(fsvc::ListFolder(Join(folder, _T("b.txt")), names));
    EXPECT_TRUE(names.empty());
}

TEST_F(FileServicesTest, FolderIdIdentifiesAFolderThroughLinks) {
    const CString folder = m_temp / _T("folder");
    const CString other = m_temp / _T("other");
    MakeDirs(Join(folder, _T("sub")));
    MakeDirs(other);
    std::filesystem::create_directory_symlink(FsPath(folder), FsPath(m_temp / _T("link")));
    std::filesystem::create_directory_symlink(FsPath(folder), FsPath(Join(folder, _T("sub/back"))));

    fsvc::FolderId direct, throughLink, throughLoop, different;
    ASSERT_TRUE(fsvc::GetFolderId(folder, direct));
    ASSERT_TRUE(fsvc::GetFolderId(m_temp / _T("link"), throughLink));
    ASSERT_TRUE(fsvc::GetFolderId(Join(folder, _T("sub/back")), throughLoop));
    ASSERT_TRUE(fsvc::GetFolderId(other, different));
    EXPECT_TRUE(direct == throughLink);
    EXPECT_TRUE(direct == throughLoop);
    EXPECT_FALSE(direct == different);

    fsvc::FolderId missing;
    EXPECT_FALSE(fsvc::GetFolderId(m_temp / _T("missing"), missing));
}

}  // namespace
}  // namespace testing_support
