// Collector cases that need POSIX: pipes, sockets and devices met by the probe, and entries made
// unreadable for an ordinary user.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "tests/split/collector_cases.h"
#include "tests/support/recorders.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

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

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            std::string collected;
            for (const CString& path : Collect(m_src)) collected += U8(path) + "\n";
            for (const std::string& box : Boxes()) collected += "box " + box + "\n";
            return collected;
        },
        m_src);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output,
              U8(Under(m_src, _T("a.txt"))) + "\n" + U8(Under(m_src, _T("z.txt"))) + "\n");
}

}  // namespace
}  // namespace testing_support
