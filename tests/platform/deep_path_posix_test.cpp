// The file services on a tree deeper than PATH_MAX: the kernel refuses such a path whole, and
// std::filesystem with it, so the tree is built and read back here through descriptors
// (mkdirat, openat) and only the services under test are given the long paths.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// A chain of folders with 200-byte names, 25 deep, made through descriptors; the innermost one is
// reached by a path of about 5000 bytes and is kept open for the test to look inside.
class DeepFolder {
  public:
    DeepFolder(const CString& base, char letter) : m_path(base) {
        m_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < 25 && m_fd >= 0; ++level) {
            const std::string name =
                std::string(1, letter) + std::to_string(level) + std::string(197, letter);
            const int next = ::mkdirat(m_fd, name.c_str(), 0755) == 0
                                 ? ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            ::close(m_fd);
            m_fd = next;
            m_path += "/" + name;
        }
        if (m_fd < 0) throw std::runtime_error("cannot build the deep folder under " + base);
    }
    ~DeepFolder() { ::close(m_fd); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    const CString& Path() const { return m_path; }
    int Fd() const { return m_fd; }
    CString operator/(const CString& name) const { return m_path + "/" + name; }

  private:
    CString m_path;
    int m_fd = -1;
};

void WriteAt(int folder, const std::string& name, const std::string& content) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size())) {
        throw std::runtime_error("cannot write " + name);
    }
    ::close(fd);
}

// The content of `name` in `folder`, or "<missing>".
std::string ReadAt(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string content;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, size_t(n));
    ::close(fd);
    return content;
}

// The names in `name` under `folder`, sorted by bytes.
std::vector<std::string> NamesAt(int folder, const std::string& name = ".") {
    std::vector<std::string> names;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) return {"<unlistable>"};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A deep source holding two files, a folder and a link to it, and an empty deep target.
class DeepPathTest : public ::testing::Test {
  protected:
    DeepPathTest() : m_source(m_temp.Path(), 's'), m_target(m_temp.Path(), 't') {
        WriteAt(m_source.Fd(), "a.txt", "deep content");
        WriteAt(m_source.Fd(), "b.bin", std::string(100000, 'b'));
        ::mkdirat(m_source.Fd(), "sub", 0755);
        ::symlinkat("sub", m_source.Fd(), "link");
        // The services keep folders open per thread; none of another test's stays in the way.
        fsvc::ForgetOpenFolders();
    }
    ~DeepPathTest() override { fsvc::ForgetOpenFolders(); }

    TempDir m_temp;
    DeepFolder m_source;
    DeepFolder m_target;
};

TEST_F(DeepPathTest, TheTreeIsDeeperThanPathMax) {
    EXPECT_GT(m_source.Path().size(), size_t(PATH_MAX));
    struct stat st;
    EXPECT_NE(::stat(m_source.Path().c_str(), &st), 0) << "the kernel took the whole path";
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(DeepPathTest, QueriesWorkPastPathMax) {
    struct stat st;
    ASSERT_EQ(::fstat(m_source.Fd(), &st), 0);
    const struct {
        const char* call;
        bool result;
        bool expected;
    } cases[] = {
        {"ProbeOpenForReading(a.txt)", fsvc::ProbeOpenForReading(m_source / "a.txt"), true},
        {"ProbeOpenForReading(sub)", fsvc::ProbeOpenForReading(m_source / "sub"), false},
        {"OpensForReading(a.txt)", fsvc::OpensForReading(m_source / "a.txt"), true},
        {"OpensForReading(missing)", fsvc::OpensForReading(m_source / "missing"), false},
        {"IsDirectory(folder)", fsvc::IsDirectory(m_source.Path()), true},
        {"IsDirectory(link)", fsvc::IsDirectory(m_source / "link"), true},
        {"IsDirectory(a.txt)", fsvc::IsDirectory(m_source / "a.txt"), false},
        {"IsRealFolder(folder)", fsvc::IsRealFolder(m_source.Path()), true},
        {"IsRealFolder(sub)", fsvc::IsRealFolder(m_source / "sub"), true},
        {"IsRealFolder(link)", fsvc::IsRealFolder(m_source / "link"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;

    fsvc::FolderId id;
    ASSERT_TRUE(fsvc::GetFolderId(m_source.Path(), id));
    EXPECT_EQ(id.volume, uint64_t(st.st_dev));
    EXPECT_EQ(id.index, uint64_t(st.st_ino));
    std::vector<fsvc::FolderId> ancestors;
    ASSERT_TRUE(fsvc::GetAncestorIds(m_source.Path(), ancestors));
    ASSERT_GE(ancestors.size(), 26u);
    EXPECT_TRUE(ancestors.front() == id);

    uint64_t size = 0;
    EXPECT_TRUE(fsvc::GetFileSize(m_source / "b.bin", size));
    EXPECT_EQ(size, 100000u);
    fsvc::CopySource source(m_source / "b.bin");
    EXPECT_TRUE(source.GetSize(size));
    EXPECT_EQ(size, 100000u);
}

TEST_F(DeepPathTest, ListingsWorkPastPathMax) {
    std::vector<CString> names;
    ASSERT_TRUE(fsvc::ListFolder(m_source.Path(), names));
    EXPECT_EQ(names, (std::vector<CString>{"a.txt", "b.bin", "link", "sub"}));
    std::vector<fsvc::EntryKind> kinds;
    ASSERT_TRUE(fsvc::ListFolder(m_source.Path(), names, kinds));
    EXPECT_EQ(names, (std::vector<CString>{"a.txt", "b.bin", "link", "sub"}));
    EXPECT_EQ(kinds,
              (std::vector<fsvc::EntryKind>{fsvc::EntryKind::kFile, fsvc::EntryKind::kFile,
                                            fsvc::EntryKind::kUnknown, fsvc::EntryKind::kFolder}));
}

// Copies from the deep source into a batch folder of the deep target: new names, a name taken
// already, and a file too large for the unnamed way, which goes through a named temporary file.
TEST_F(DeepPathTest, CopiesAndWritesWorkPastPathMax) {
    const CString batch = m_target / "data1";
    ASSERT_TRUE(fsvc::CreateFolder(batch));
    EXPECT_FALSE(fsvc::CreateFolder(batch)) << "created twice";
    ASSERT_TRUE(fsvc::IsRealFolder(batch));
    // Past the size up to which copies go through an unnamed file; sparse, but for its ends.
    const uint64_t largeSize = (64u << 20) + 1;
    const int large = ::openat(m_source.Fd(), "large.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(large, 0);
    ASSERT_EQ(::pwrite(large, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(large, "tail", 4, off_t(largeSize - 4)), 4);
    ::close(large);

    CStopFlag stop;
    std::atomic<uint64_t> written{0};
    EXPECT_STREQ(ResultName(CopyPath(m_source / "a.txt", batch + "/a.txt", stop, &written)),
                 "copied");
    WriteAt(m_source.Fd(), "a.txt", "second content");
    fsvc::CopySource again(m_source / "a.txt");
    EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(again, batch + "/a.txt", stop, &written)),
                 "copied");
    EXPECT_STREQ(ResultName(CopyPath(m_source / "large.bin", batch + "/large.bin", stop, &written)),
                 "copied");
    EXPECT_EQ(written.load(), 12 + 14 + largeSize);
    EXPECT_EQ(ReadAt(m_target.Fd(), "data1/a.txt"), "second content");
    const std::string copied = ReadAt(m_target.Fd(), "data1/large.bin");
    EXPECT_EQ(copied.size(), largeSize);
    EXPECT_EQ(copied.substr(0, 4) + copied.substr(copied.size() - 4), "headtail");

    EXPECT_TRUE(fsvc::WriteFileAtomic(m_target / "file.txt", "manifest"));
    EXPECT_TRUE(fsvc::WriteFileAtomic(m_target / "file.txt", "manifest, again"));
    EXPECT_EQ(ReadAt(m_target.Fd(), "file.txt"), "manifest, again");
    EXPECT_EQ(fsvc::CreateNewFile(m_target / "new.ini"), fsvc::CreateNewResult::kCreated);
    EXPECT_EQ(fsvc::CreateNewFile(m_target / "new.ini"), fsvc::CreateNewResult::kExists);
    EXPECT_TRUE(fsvc::RemoveFile(m_target / "new.ini"));
    EXPECT_FALSE(fsvc::FolderIgnoresCase(m_target.Path()));
    fsvc::TargetLock lock;
    EXPECT_TRUE(lock.Acquire(m_target.Path()));
    EXPECT_EQ(NamesAt(m_target.Fd()),
              (std::vector<std::string>{".kestrova-lock", "data1", "file.txt"}));
    lock.Release();

    EXPECT_EQ(NamesAt(m_target.Fd()), (std::vector<std::string>{"data1", "file.txt"}));
    EXPECT_EQ(NamesAt(m_target.Fd(), "data1"), (std::vector<std::string>{"a.txt", "large.bin"}));
}

// The folders above a batch folder are followed, links among them too: a long path through a
// link reaches the same deep target.
TEST_F(DeepPathTest, LongPathsFollowLinksAboveTheBatchFolder) {
    ASSERT_EQ(::symlink(m_temp.Path().c_str(), (m_temp.Path() + "/via").c_str()), 0);
    const CString throughLink =
        m_temp.Path() + "/via" + m_target.Path().substr(m_temp.Path().size());
    ASSERT_TRUE(fsvc::CreateFolder(throughLink + "/data1"));
    CStopFlag stop;
    EXPECT_STREQ(
        ResultName(CopyPath(m_source / "a.txt", throughLink + "/data1/a.txt", stop, nullptr)),
        "copied");
    EXPECT_EQ(ReadAt(m_target.Fd(), "data1/a.txt"), "deep content");
}

// A batch folder that is a link is refused at any depth, and nothing lands where it leads.
TEST_F(DeepPathTest, ALinkedBatchFolderIsRefusedPastPathMax) {
    ASSERT_EQ(::mkdirat(m_target.Fd(), "elsewhere", 0755), 0);
    ASSERT_EQ(::symlinkat("elsewhere", m_target.Fd(), "data1"), 0);
    EXPECT_FALSE(fsvc::IsRealFolder(m_target / "data1"));
    CStopFlag stop;
    EXPECT_STREQ(ResultName(CopyPath(m_source / "a.txt", m_target / "data1/a.txt", stop, nullptr)),
                 "failed");
    EXPECT_EQ(NamesAt(m_target.Fd(), "elsewhere"), std::vector<std::string>{});
}

}  // namespace
}  // namespace testing_support
