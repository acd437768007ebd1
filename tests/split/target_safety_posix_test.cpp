// Target and source cases that need POSIX: links made by the user, names holding CR or LF,
// permissions that an ordinary user meets, trees deeper than a path may be long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/case_insensitive_folder.h"
#include "tests/support/recorders.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

class TargetSafetyPosixTest : public JobTest {
  protected:
    // Lets the ordinary user that RunUnprivileged becomes into the test's folders.
    void OpenToEveryone(const std::vector<CString>& folders) {
        fs::permissions(FsPath(m_temp.Path()), fs::perms::all);
        for (const CString& folder : folders) fs::permissions(FsPath(folder), fs::perms::all);
    }
};

// A batch folder name that is a link to a folder elsewhere is never written through: the copies
// meant for it fail with their cause, the folder it leads to keeps what it held, and the listing
// does not look through it.
TEST_F(TargetSafetyPosixTest, ALinkInPlaceOfABatchFolderIsNeverWrittenThrough) {
    const CString outside = m_temp / _T("outside");
    WriteFile(Join(outside, _T("a.txt")), "theirs");
    MakeFolderLink(outside, Join(m_out, _T("data1")));
    WriteFile(Join(m_src, _T("a.txt")), "mine");
    WriteFile(Join(m_src, _T("b.txt")), "mine too");
    RecordingObserver observer;
    ObserverScope scope(m_pObserver, observer);

    RunDirect(m_src, m_out);

    EXPECT_EQ(Names(outside), std::vector<CString>{_T("a.txt")});
    EXPECT_EQ(ReadFile(Join(outside, _T("a.txt"))), "theirs");
    const std::string cause = std::strerror(ELOOP);
    EXPECT_EQ(observer.Entries(),
              (std::vector<std::string>{
                  "failure 文件拆分失败 | " + U8(Join(m_src, _T("a.txt"))) + " | " + cause,
                  "failure 文件拆分失败 | " + U8(Join(m_src, _T("b.txt"))) + " | " + cause,
                  "failure 错误 | 文件记录路径不存在 | " + cause,
              }));
    EXPECT_EQ(Run().counters.nFailures.load(), 3u);
}

// Without an observer, as in the window, the same failures are the usual boxes.
TEST_F(TargetSafetyPosixTest, ALinkedBatchFolderGivesTheWindowsUsualBoxes) {
    const CString outside = m_temp / _T("outside");
    MakeDirs(outside);
    MakeFolderLink(outside, Join(m_out, _T("data1")));
    WriteFile(Join(m_src, _T("a.txt")), "mine");

    RunDirect(m_src, m_out);

    EXPECT_TRUE(Names(outside).empty());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "文件拆分失败 | " + U8(Join(m_src, _T("a.txt"))),
                           "错误 | 文件记录路径不存在",
                       }));
}

// A target that is itself a link (not a batch folder) is the folder it leads to: the batch folders
// and file.txt are made there.
TEST_F(TargetSafetyPosixTest, ATargetThatIsALinkIsFollowed) {
    const CString linked = m_temp / _T("linked-out");
    MakeFolderLink(m_out, linked);
    WriteFile(Join(m_src, _T("a.txt")), "a");

    RunDirect(m_src, linked);

    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/a.txt"))), "a");
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt")}}}));
}

// On a target whose file system ignores case (a FAT or exFAT stick), names that differ only in
// case are one name: each file still gets a copy of its own, under a clash name.
TEST_F(TargetSafetyPosixTest, ACaseInsensitiveTargetGivesEveryFileItsOwnCopy) {
    CaseInsensitiveFolder stick;
    if (stick.Path().empty()) GTEST_SKIP() << stick.Unavailable();
    WriteFile(Join(m_src, _T("a/photo.jpg")), "1");
    WriteFile(Join(m_src, _T("b/PHOTO.JPG")), "22");
    WriteFile(Join(m_src, _T("c/Photo.jpg")), "333");

    RunDirect(m_src, stick.Path());

    EXPECT_TRUE(Boxes().empty());
    const CString batch = Join(stick.Path(), _T("data1"));
    EXPECT_EQ(ReadFile(Join(batch, _T("photo.jpg"))), "1");
    EXPECT_EQ(ReadFile(Join(batch, _T("PHOTO (2).JPG"))), "22");
    EXPECT_EQ(ReadFile(Join(batch, _T("Photo (3).jpg"))), "333");
    EXPECT_EQ(Names(batch).size(), 3u);
}

// Links inside the source that lead to the root or to a folder above the source are not
// followed: the walk collects the source's own files and nothing of its siblings or the machine.
TEST_F(TargetSafetyPosixTest, LinksToFoldersAboveTheSourceAreNotFollowed) {
    const CString source = m_temp / _T("a/b/src");
    WriteFile(Join(source, _T("own.txt")), "own");
    WriteFile(m_temp / _T("a/sibling.txt"), "sibling");
    WriteFile(m_temp / _T("a/b/other/far.txt"), "far");
    MakeFolderLink(_T("/"), Join(source, _T("root")));
    MakeFolderLink(_T("../.."), Join(source, _T("up2")));
    MakeFolderLink(m_temp.Path(), Join(source, _T("top")));

    PrepareRun(source, m_out);
    CollectFiles(Run());

    EXPECT_EQ(g_vecFiles, std::vector<CString>{Join(source, _T("own.txt"))});
}

// A name holding CR or LF would break file.txt's lines: its copy takes "_" for each, the clash rule
// still applies, and an observer hears of the renaming.
TEST_F(TargetSafetyPosixTest, NamesWithLineBreaksAreCopiedWithUnderscores) {
    WriteFile(Join(m_src, _T("a/line\nbreak.txt")), "1");
    WriteFile(Join(m_src, _T("b/line_break.txt")), "2");
    WriteFile(Join(m_src, _T("c/carriage\rreturn")), "3");
    RecordingObserver observer;
    ObserverScope scope(m_pObserver, observer);

    RunDirect(m_src, m_out);

    const CString batch = Join(m_out, _T("data1"));
    EXPECT_EQ(Names(batch), (std::vector<CString>{_T("carriage_return"), _T("line_break (2).txt"),
                                                  _T("line_break.txt")}));
    EXPECT_EQ(ReadFile(Join(batch, _T("line_break.txt"))), "1");
    EXPECT_EQ(ReadFile(Join(batch, _T("line_break (2).txt"))), "2");
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest(
                  {{_T("data1"),
                    {_T("carriage_return"), _T("line_break (2).txt"), _T("line_break.txt")}}}));
    EXPECT_EQ(observer.Entries(),
              (std::vector<std::string>{
                  "renamed " + U8(Join(m_src, _T("a/line\nbreak.txt"))) + " | line_break.txt",
                  "renamed " + U8(Join(m_src, _T("c/carriage\rreturn"))) + " | carriage_return",
              }));
}

// An existing file the user may not write is not replaced, neither an earlier copy nor file.txt:
// each failure is reported with its cause and the file keeps its content.
TEST_F(TargetSafetyPosixTest, FilesTheUserMayNotWriteAreNotReplaced) {
    WriteFile(Join(m_src, _T("a.txt")), "new a");
    WriteFile(Join(m_src, _T("b.txt")), "new b");
    const CString earlierCopy = Join(m_out, _T("data1/a.txt"));
    const CString manifest = Join(m_out, _T("file.txt"));
    WriteFile(earlierCopy, "earlier a");
    WriteFile(manifest, "earlier manifest");
    fs::permissions(FsPath(earlierCopy),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(FsPath(manifest),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    OpenToEveryone({m_src, m_out, Join(m_out, _T("data1"))});

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            RecordingObserver observer;
            ObserverScope scope(m_pObserver, observer);
            RunDirect(m_src, m_out);
            std::string reports;
            for (const std::string& entry : observer.Entries()) reports += entry + "\n";
            return reports;
        },
        m_out);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    const std::string cause = std::strerror(EACCES);
    EXPECT_EQ(run.output, "failure 文件拆分失败 | " + U8(Join(m_src, _T("a.txt"))) + " | " + cause +
                              "\nfailure 错误 | 文件记录写入失败：" + U8(manifest) + " | " + cause +
                              "\n");
    EXPECT_EQ(ReadFile(earlierCopy), "earlier a");
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/b.txt"))), "new b");
    EXPECT_EQ(ReadFile(manifest), "earlier manifest");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// What the walk cannot read is reported to an observer, each with its cause, and counted; the
// rest is collected.
TEST_F(TargetSafetyPosixTest, WhatTheWalkCannotReadIsReportedWithItsCause) {
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("secret.txt")), "s");
    WriteFile(Join(m_src, _T("locked/inner.txt")), "i");
    MakeFileLink(Join(m_src, _T("gone.txt")), Join(m_src, _T("dangling.txt")));
    OpenToEveryone({m_src, m_out});
    fs::permissions(FsPath(Join(m_src, _T("secret.txt"))), fs::perms::none);
    fs::permissions(FsPath(Join(m_src, _T("locked"))), fs::perms::none);

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            RecordingObserver observer;
            ObserverScope scope(m_pObserver, observer);
            PrepareRun(m_src, m_out);
            CollectFiles(Run());
            std::string reports;
            for (const std::string& entry : observer.Entries()) reports += entry + "\n";
            for (const CString& file : g_vecFiles) reports += "collected " + U8(file) + "\n";
            return reports + "skipped " + std::to_string(Run().counters.nSkipped.load());
        },
        m_src);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    const std::string denied = std::strerror(EACCES);
    EXPECT_EQ(run.output, "skipped " + U8(Join(m_src, _T("dangling.txt"))) + " | " +
                              std::strerror(ENOENT) + "\nskipped " + U8(Join(m_src, _T("locked"))) +
                              " | " + denied + "\nskipped " + U8(Join(m_src, _T("secret.txt"))) +
                              " | " + denied + "\ncollected " + U8(Join(m_src, _T("a.txt"))) +
                              "\nskipped 3");
}

// Makes `depth` nested folders named `name` under `root` by relative calls (a path this long
// opens in no single call) and writes `content` into a file "deep.txt" at the bottom; gives the
// bottom folder's path.
CString MakeDeepFolder(const CString& root, const CString& name, int depth,
                       const std::string& content) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    CString path = root;
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + name;
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    ::close(fd);
    return path;
}

// Reads a file whose path may be longer than PATH_MAX, by relative opens.
std::string ReadDeepFile(const CString& path) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        const CString part =
            path.substr(start, slash == CString::npos ? CString::npos : slash - start);
        const int next =
            ::openat(fd, part.c_str(), slash == CString::npos ? O_RDONLY : O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        if (fd < 0 || slash == CString::npos) break;
        start = slash + 1;
    }
    std::string content;
    char buffer[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, n);
    if (fd >= 0) ::close(fd);
    return content;
}

// Files deeper than a path may be long are collected and copied like any other; a target that
// deep takes its batch folders and file.txt as well.
TEST_F(TargetSafetyPosixTest, TreesDeeperThanTheLongestPathAreSplit) {
    const CString name(200, 'd');
    const CString deepSource = MakeDeepFolder(m_src, name, 25, "from the depths");
    ASSERT_GT(deepSource.size(), static_cast<size_t>(PATH_MAX));
    WriteFile(Join(m_src, _T("top.txt")), "top");
    const CString deepTarget = MakeDeepFolder(m_out, name, 25, "");

    RunDirect(m_src, deepTarget);

    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(g_vecFiles.size(), 2u);
    EXPECT_EQ(ReadDeepFile(deepTarget + "/data1/deep.txt"), "from the depths");
    EXPECT_EQ(ReadDeepFile(deepTarget + "/data1/top.txt"), "top");
    EXPECT_EQ(ReadDeepFile(deepTarget + "/file.txt"),
              ExpectedManifest({{_T("data1"), {_T("deep.txt"), _T("top.txt")}}}));
}

}  // namespace
}  // namespace testing_support
