#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/file_system.h"
#include "tests/support/recorders.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// `root` joined with a relative path written with "/" between its parts.
CString Under(const CString& root, CString relative) {
    for (TCHAR& c : relative) {
        if (c == _T('/')) c = kPathSeparator;
    }
    return Join(root, relative);
}

std::vector<CString> UnderAll(const CString& root, const std::vector<CString>& relatives) {
    std::vector<CString> paths;
    for (const CString& relative : relatives) paths.push_back(Under(root, relative));
    return paths;
}

// The collector called on its own, on a run's start state.
class CollectorTest : public JobTest {
  protected:
    void SetUp() override { PrepareRun(m_src, m_out); }

    std::vector<CString> Collect(const CString& source) {
        g_vecFiles.clear();
        CollectFiles(source, m_out);
        return g_vecFiles;
    }
};

// Depth first and pre-order; each folder's entries by upper-cased UTF-16 units, names equal but
// for case by their bytes; files and subfolders interleaved. Only "." and ".." are passed over.
TEST_F(CollectorTest, WalksDepthFirstInNameOrder) {
    const std::vector<CString> files = {
        _T("B"),       _T("a"),       _T("Ab"),       _T("aa"),    _T("_u"),
        _T(".hidden"), _T("..."),     _T("c/x"),      _T("c/Y"),   _T("c/q"),
        _T("c/Q"),     _T("d/z.txt"), _T("d/D1.txt"), _T("d/e/f"), _T(".dir/g"),
    };
    for (const CString& file : files) WriteFile(Under(m_src, file), "x");
    MakeDirs(Under(m_src, _T("empty")));
    MakeDirs(Under(m_src, _T("d/e/empty")));

    // By bytes the order would be "...", ".dir", ".hidden", "Ab", "B", "_u", "a", "aa", ...
    const std::vector<CString> expected = {
        _T("..."), _T(".dir/g"),   _T(".hidden"), _T("a"),       _T("aa"),
        _T("Ab"),  _T("B"),        _T("c/Q"),     _T("c/q"),     _T("c/x"),
        _T("c/Y"), _T("d/D1.txt"), _T("d/e/f"),   _T("d/z.txt"), _T("_u"),
    };
    EXPECT_EQ(Collect(m_src), UnderAll(m_src, expected));
}

TEST_F(CollectorTest, SourcesWithNoFilesCollectNothing) {
    const CString file = m_temp / _T("file.txt");
    WriteFile(file, "a file given as the source");
    const CString emptyTree = m_temp / _T("empty-tree");
    MakeDirs(Under(emptyTree, _T("a/b/c")));
    MakeDirs(Under(emptyTree, _T("d")));

    for (const CString& source : {m_src, file, emptyTree, m_temp / _T("missing")}) {
        SCOPED_TRACE(U8(source));
        EXPECT_TRUE(Collect(source).empty());
    }
}

#ifndef _WIN32
// Probes the path on another thread and fails, instead of hanging, when the probe does not
// return; a probe stuck opening a pipe is released by opening its other end.
int ProbeWithoutBlocking(const CString& path) {
    auto probe = std::async(std::launch::async, [path] { return ProbePath(path); });
    if (probe.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "ProbePath did not return for " << U8(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return probe.get();
}

TEST_F(CollectorTest, ProbePathClassifiesEntries) {
    const CString file = m_temp / _T("file.txt");
    WriteFile(file, "x");
    const CString fifo = m_temp / _T("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const CString socketPath = m_temp / _T("sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const CString fileLink = m_temp / _T("file-link");
    fs::create_symlink(FsPath(file), FsPath(fileLink));
    const CString folderLink = m_temp / _T("folder-link");
    fs::create_directory_symlink(FsPath(m_src), FsPath(folderLink));
    const CString dangling = m_temp / _T("dangling");
    fs::create_symlink(FsPath(m_temp / _T("nothing-here")), FsPath(dangling));

    const std::vector<std::pair<CString, int>> cases = {
        {m_temp / _T("missing"), PATH_NONE},
        {_T(""), PATH_NONE},
        {file, PATH_FILE},
        {m_src, PATH_DIR},
        {fifo, PATH_NONE},
        {socketPath, PATH_NONE},
        {_T("/dev/null"), PATH_NONE},
        {fileLink, PATH_FILE},
        {folderLink, PATH_DIR},
        {dangling, PATH_NONE},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ProbeWithoutBlocking(path), expected) << U8(path);
    }
    ::close(sock);
}

// Files and folders the user may not read are left out without a message; the walk goes on.
TEST_F(CollectorTest, UnreadableEntriesAreLeftOut) {
    for (const TCHAR* file : {_T("a.txt"), _T("secret.txt"), _T("z.txt"), _T("locked/in.txt")}) {
        WriteFile(Under(m_src, file), "x");
    }
    fs::permissions(FsPath(m_temp.Path()),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(FsPath(m_src), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    fs::permissions(FsPath(Under(m_src, _T("secret.txt"))), fs::perms::none);
    fs::permissions(FsPath(Under(m_src, _T("locked"))), fs::perms::none);

    const UnprivilegedRun run = RunUnprivileged([&] {
        if (!fsvc::IsDirectory(m_src)) return std::string("unreachable");
        std::string collected;
        for (const CString& path : Collect(m_src)) collected += U8(path) + "\n";
        for (const std::string& box : Boxes()) collected += "box " + box + "\n";
        return collected;
    });
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    if (run.output == "unreachable") {
        GTEST_SKIP() << "the temporary folder " << U8(m_temp.Path())
                     << " cannot be reached by user 65534";
    }
    EXPECT_EQ(run.output,
              U8(Under(m_src, _T("a.txt"))) + "\n" + U8(Under(m_src, _T("z.txt"))) + "\n");
}
#endif

// A link back to a folder on the current path is not entered again, so each file is collected
// once; a link to a folder elsewhere is walked like a folder, under the link's own path.
TEST_F(CollectorTest, FolderLinksAreWalkedUnlessTheyLeadBack) {
    WriteFile(Under(m_src, _T("a.txt")), "x");
    WriteFile(Under(m_src, _T("sub/b.txt")), "x");
    const CString elsewhere = m_temp / _T("elsewhere");
    WriteFile(Under(elsewhere, _T("o.txt")), "x");
    fs::create_directory_symlink(FsPath(m_src), FsPath(Under(m_src, _T("sub/loop"))));
    fs::create_directory_symlink(FsPath(elsewhere), FsPath(Under(m_src, _T("link"))));

    EXPECT_EQ(Collect(m_src), UnderAll(m_src, {_T("a.txt"), _T("link/o.txt"), _T("sub/b.txt")}));
}

// A target inside the source: what is there before the run is collected and copied, and the
// run's own copies are not collected again.
TEST_F(CollectorTest, TargetInsideTheSourceCollectsOnlyEarlierFiles) {
    const CString target = Join(m_src, _T("out"));
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("b.txt")), "b");
    WriteFile(Join(target, _T("old.txt")), "old");

    RunDirect(m_src, target);

    EXPECT_EQ(g_vecFiles, UnderAll(m_src, {_T("a.txt"), _T("b.txt"), _T("out/old.txt")}));
    EXPECT_EQ(
        FilesUnder(target),
        (std::vector<CString>{Under(_T("data1"), _T("a.txt")), Under(_T("data1"), _T("b.txt")),
                              Under(_T("data1"), _T("old.txt")), _T("file.txt"), _T("old.txt")}));
    EXPECT_EQ(ReadFile(Join(target, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("b.txt"), _T("old.txt")}}}));
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace testing_support
