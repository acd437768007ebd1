// The file and folder services the collector, the splitter and the listing rely on: the probes that
// decide which files are collected and which folders a run takes, the folder tests, folder
// creation, sizes, listings in NTFS order and folder identities.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "split/split_job.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

class FileServicesTest : public ::testing::Test {
  protected:
    TempDir m_temp;
};

// Runs a probe of `path` on another thread. A probe that waits for a writer would hang the
// collector on a pipe; after a generous wait the test opens the pipe for writing to set the probe
// free, and fails.
template <class Probe>
auto ProbeWithoutBlocking(const CString& path, Probe probe, bool& blocked) {
    std::atomic<bool> done{false};
    decltype(probe(path)) result{};
    std::thread thread([&] {
        result = probe(path);
        done = true;
    });
    blocked = !WaitFor([&] { return done.load(); });
    if (blocked) ReleasePipeReader(path);
    thread.join();
    return result;
}

// What the two probes make of every kind of entry: ProbeOpenForReading, which decides which files
// are collected, opens only readable regular files; ProbePath, which the start and the collector
// ask, tells files and folders (through links) from everything else. Neither waits for a pipe's
// writer. Rows of links and of pipes, sockets and devices run where the platform has them; each
// such row says what it needs.
TEST_F(FileServicesTest, ProbesTellEveryKindOfEntry) {
    const CString file = m_temp / _T("file.txt");
    const CString empty = m_temp / _T("empty.txt");
    const CString folder = m_temp / _T("folder");
    const CString fifo = m_temp / _T("pipe");
    const CString socket = m_temp / _T("sock");
    WriteFile(file, "content");
    WriteFile(empty, "");
    MakeDirs(folder);
    const std::string noLinks = LinksUnavailable();
    const std::string noPipes = PipesUnavailable();
    if (noLinks.empty()) {
        MakeFileLink(file, m_temp / _T("file-link"));
        MakeFolderLink(folder, m_temp / _T("folder-link"));
        MakeFileLink(m_temp / _T("gone"), m_temp / _T("dangling"));
    }
    if (noPipes.empty()) {
        MakeNamedPipe(fifo);
        MakeSocketFile(socket);
    }

    const struct {
        CString path;
        bool readable;            // ProbeOpenForReading
        int kind;                 // ProbePath
        std::string unavailable;  // what keeps the row from running here, if anything
    } cases[] = {
        {file, true, PATH_FILE, ""},
        {empty, true, PATH_FILE, ""},
        {m_temp / _T("file-link"), true, PATH_FILE, noLinks},
        {folder, false, PATH_DIR, ""},
        {m_temp / _T("folder-link"), false, PATH_DIR, noLinks},
        {fifo, false, PATH_NONE, noPipes},
        {socket, false, PATH_NONE, noPipes},
        {_T("/dev/null"), false, PATH_NONE, noPipes},
        {m_temp / _T("missing.txt"), false, PATH_NONE, ""},
        {m_temp / _T("dangling"), false, PATH_NONE, noLinks},
        {_T(""), false, PATH_NONE, ""},
    };
    for (const auto& c : cases) {
        if (!RowRunsHere(ToUtf8(c.path), c.unavailable)) continue;
        SCOPED_TRACE(c.path);
        bool blocked = false;
        EXPECT_EQ(ProbeWithoutBlocking(
                      c.path, [](const CString& path) { return fsvc::ProbeOpenForReading(path); },
                      blocked),
                  c.readable);
        EXPECT_FALSE(blocked) << "ProbeOpenForReading waited for a writer";
        EXPECT_EQ(ProbeWithoutBlocking(
                      c.path, [](const CString& path) { return ProbePath(path); }, blocked),
                  c.kind);
        EXPECT_FALSE(blocked) << "ProbePath waited for a writer";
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
    fs::permissions(FsPath(secret), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(FsPath(open), fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
    fs::permissions(FsPath(m_temp.Path()), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);

    const bool asRoot = RunningAsRoot();
    const UnprivilegedRun run = RunUnprivileged([&] {
        std::error_code error;
        if (!asRoot && (fs::permissions(FsPath(secret), fs::perms::none, error), error)) {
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
    const std::string noLinks = LinksUnavailable();
    const std::string noPipes = PipesUnavailable();
    if (noLinks.empty()) MakeFolderLink(folder, m_temp / _T("link"));
    if (noPipes.empty()) MakeNamedPipe(m_temp / _T("pipe"));

    const struct {
        CString path;
        bool folder;
        std::string unavailable;
    } cases[] = {
        {folder, true, ""},
        {m_temp / _T("link"), true, noLinks},
        {file, false, ""},
        {m_temp / _T("pipe"), false, noPipes},
        {m_temp / _T("missing"), false, ""},
        {_T(""), false, ""},
    };
    for (const auto& c : cases) {
        if (!RowRunsHere(ToUtf8(c.path), c.unavailable)) continue;
        EXPECT_EQ(fsvc::IsDirectory(c.path), c.folder) << c.path;
    }
}

TEST_F(FileServicesTest, CreateFolderMakesOneNewLevel) {
    const CString folder = m_temp / _T("data1");
    EXPECT_TRUE(fsvc::CreateFolder(folder));
    EXPECT_TRUE(fsvc::IsDirectory(folder));
    EXPECT_FALSE(fsvc::CreateFolder(folder)) << "an existing folder is not created again";
    EXPECT_TRUE(Names(folder).empty());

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
    const bool linked = RowRunsHere("link", LinksUnavailable());
    if (linked) MakeFileLink(m_temp / _T("gone"), Join(folder, _T("link")));

    // Where names ignore case, "A.txt" named the "a.txt" written before it: one entry, named as
    // first written.
    std::vector<CString> expected = {_T(".hidden"), _T("10"), _T("9")};
    if (!NamesIgnoreCase()) expected.push_back(_T("A.txt"));
    expected.insert(expected.end(), {_T("a.txt"), _T("b.txt"), _T("C")});
    if (linked) expected.push_back(_T("link"));
    expected.insert(expected.end(), {_T("_x"), _T("é")});
    std::vector<CString> names;
    ASSERT_TRUE(fsvc::ListFolder(folder, names));
    EXPECT_EQ(names, expected);

    MakeDirs(m_temp / _T("empty"));
    names.clear();
    EXPECT_TRUE(fsvc::ListFolder(m_temp / _T("empty"), names));
    EXPECT_TRUE(names.empty());

    EXPECT_FALSE(fsvc::ListFolder(m_temp / _T("missing"), names));
    EXPECT_FALSE(fsvc::ListFolder(Join(folder, _T("b.txt")), names));
    EXPECT_TRUE(names.empty());
}

// The same folder reached by its path, again and through links, has one identity; another
// folder has another. The link rows run where links can be made.
TEST_F(FileServicesTest, FolderIdIdentifiesAFolderThroughLinks) {
    const CString folder = m_temp / _T("folder");
    const CString other = m_temp / _T("other");
    MakeDirs(Join(folder, _T("sub")));
    MakeDirs(other);
    const std::string noLinks = LinksUnavailable();
    if (noLinks.empty()) {
        MakeFolderLink(folder, m_temp / _T("link"));
        MakeFolderLink(folder, Join(folder, _T("sub/back")));
    }

    fsvc::FolderId direct;
    ASSERT_TRUE(fsvc::GetFolderId(folder, direct));
    const struct {
        CString path;
        bool same;
        std::string unavailable;
    } cases[] = {
        {folder, true, ""},
        {Join(folder, _T("sub/..")), true, ""},
        {m_temp / _T("link"), true, noLinks},
        {Join(folder, _T("sub/back")), true, noLinks},
        {other, false, ""},
        {Join(folder, _T("sub")), false, ""},
    };
    for (const auto& c : cases) {
        if (!RowRunsHere(ToUtf8(c.path), c.unavailable)) continue;
        SCOPED_TRACE(c.path);
        fsvc::FolderId id;
        ASSERT_TRUE(fsvc::GetFolderId(c.path, id));
        EXPECT_EQ(id == direct, c.same);
    }

    fsvc::FolderId missing;
    EXPECT_FALSE(fsvc::GetFolderId(m_temp / _T("missing"), missing));
}

}  // namespace
}  // namespace testing_support
