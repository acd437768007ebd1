// The atomic writers: a copy or a manifest goes to a temporary file beside its destination and is
// renamed over it only when whole, so a destination always holds its earlier content or the whole
// new one, and no temporary file outlives a failed or stopped write.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

constexpr uint64_t kLargeSparseSize = 2ull << 30;

class AtomicCopyTest : public ::testing::Test {
  protected:
    AtomicCopyTest() : m_in(m_temp / _T("in")), m_out(m_temp / _T("out")) {
        MakeDirs(m_in);
        MakeDirs(m_out);
    }

    TempDir m_temp;
    CString m_in;
    CString m_out;
};

void SetModificationTime(const CString& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec ModificationTime(const CString& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

// Copies a large sparse file on another thread, raises the stop flag once the copy's temporary file
// has appeared and bytes have been counted, and checks what a stop promises: kStopped, no
// temporary file, the earlier destination whole, the counter back where it started.
void ExpectStopEndsCopy(const CString& source, const CString& folder) {
    const CString destination = Join(folder, _T("big.bin"));
    WriteFile(destination, "earlier content");
    CStopFlag stop;
    std::atomic<uint64_t> written{1000};
    fsvc::CopyResult result = fsvc::CopyResult::kCopied;
    std::thread copier([&] { result = fsvc::CopyFileAtomic(source, destination, stop, &written); });
    const bool underWay =
        WaitFor([&] { return HasTemporaryFiles(folder) && written.load() > 1000; }, 60);
    stop.Raise();
    copier.join();

    EXPECT_TRUE(underWay) << "the copy's temporary file never appeared";
    EXPECT_STREQ(ResultName(result), "stopped");
    EXPECT_FALSE(HasTemporaryFiles(folder));
    EXPECT_EQ(Names(folder), std::vector<CString>{_T("big.bin")});
    EXPECT_EQ(ReadFile(destination), "earlier content");
    EXPECT_EQ(written.load(), 1000u);
}

TEST_F(AtomicCopyTest, CopiesContentAndModificationTime) {
    const struct {
        const TCHAR* name;
        uint64_t size;
    } files[] = {
        {_T("empty.bin"), 0},
        {_T("small.txt"), 17},
        {_T("several-chunks.bin"), (9u << 20) + 5},  // past the kernel and buffer chunk sizes
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const CString source = Join(m_in, f.name);
        const CString destination = Join(m_out, f.name);
        WriteSizedFile(source, f.size, 3);
        SetModificationTime(source, 1234567890, 123456789);
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};

        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, destination, stop, &written)),
                     "copied");
        EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
        EXPECT_EQ(ModificationTime(destination).tv_sec, 1234567890);
        EXPECT_EQ(ModificationTime(destination).tv_nsec, 123456789);
        EXPECT_EQ(written.load(), 1000 + f.size);
        EXPECT_FALSE(HasTemporaryFiles(m_out));
    }
}

// Small files appear under their name in one step and large ones through a named temporary
// file: both must replace an earlier file whole and keep the source's permission bits.
TEST_F(AtomicCopyTest, ReplacesAnExistingDestinationInFull) {
    const struct {
        const TCHAR* name;
        uint64_t size;
    } files[] = {
        {_T("small.txt"), 3},
        {_T("past-the-one-step-limit.bin"), (64u << 20) + 1},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const CString source = Join(m_in, f.name);
        const CString destination = Join(m_out, f.name);
        WriteSizedFile(source, f.size, 5);
        ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
        WriteFile(destination, "a much longer earlier content");
        CStopFlag stop;

        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, destination, stop, nullptr)),
                     "copied");
        EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
        struct stat st;
        ASSERT_EQ(::stat(destination.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_FALSE(HasTemporaryFiles(m_out));
        ::unlink(source.c_str());
        ::unlink(destination.c_str());
    }
}

TEST_F(AtomicCopyTest, FailuresLeaveNoTemporaryFileAndGiveBackTheCount) {
    WriteFile(Join(m_in, _T("a.txt")), "content");
    MakeDirs(Join(m_out, _T("empty-folder")));
    WriteFile(Join(m_out, _T("full-folder/inside.txt")), "inside");
    MakeDirs(Join(m_in, _T("folder")));

    const struct {
        const char* what;
        CString source;
        CString destination;
    } cases[] = {
        {"destination is an empty folder", Join(m_in, _T("a.txt")),
         Join(m_out, _T("empty-folder"))},
        {"destination is a folder with a file", Join(m_in, _T("a.txt")),
         Join(m_out, _T("full-folder"))},
        {"destination folder missing", Join(m_in, _T("a.txt")), Join(m_out, _T("missing/a.txt"))},
        {"source missing", Join(m_in, _T("missing.txt")), Join(m_out, _T("missing.txt"))},
        {"source is a folder", Join(m_in, _T("folder")), Join(m_out, _T("folder"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};
        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(c.source, c.destination, stop, &written)),
                     "failed");
        EXPECT_EQ(written.load(), 1000u);
        EXPECT_FALSE(HasTemporaryFiles(m_out));
        EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("empty-folder"), _T("full-folder")}));
        EXPECT_TRUE(fsvc::IsDirectoryEmpty(Join(m_out, _T("empty-folder"))));
        EXPECT_EQ(ReadFile(Join(m_out, _T("full-folder/inside.txt"))), "inside");
    }
}

// A write that fails part-way (here: the file size limit) removes its temporary file, gives back
// the bytes it counted and leaves the earlier destination whole. Runs in a child, whose limit the
// test runner does not share.
TEST_F(AtomicCopyTest, CopyFailingPartWayKeepsTheEarlierDestination) {
    const CString source = Join(m_in, _T("big.bin"));
    const CString destination = Join(m_out, _T("big.bin"));
    WriteSizedFile(source, 1 << 20, 5);
    WriteFile(destination, "earlier content");

    const int code = RunInChildProcess([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};
        const fsvc::CopyResult result = fsvc::CopyFileAtomic(source, destination, stop, &written);
        if (result != fsvc::CopyResult::kFailed) return 11;
        return written.load() == 1000 ? 0 : 12;
    });
    EXPECT_NE(code, 11) << "the copy did not fail";
    EXPECT_NE(code, 12) << "the counter kept the bytes of the failed copy";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(destination), "earlier content");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

TEST_F(AtomicCopyTest, RaisedStopFlagCopiesNothing) {
    const CString source = Join(m_in, _T("a.txt"));
    WriteFile(source, "content");
    CStopFlag stop;
    stop.Raise();
    std::atomic<uint64_t> written{1000};

    EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, Join(m_out, _T("a.txt")), stop, &written)),
                 "stopped");
    EXPECT_TRUE(Names(m_out).empty());
    EXPECT_EQ(written.load(), 1000u);
}

TEST_F(AtomicCopyTest, StopFromAnotherThreadEndsALargeCopy) {
    const CString source = Join(m_in, _T("big.bin"));
    WriteSparseFile(source, kLargeSparseSize);
    ExpectStopEndsCopy(source, m_out);
}

// A folder under /dev/shm, a file system other than the test folder's; removed at the end.
class ShmFolder {
  public:
    ShmFolder() {
        char pattern[] = "/dev/shm/kestrova-test-XXXXXX";
        if (::mkdtemp(pattern)) m_path = pattern;
    }
    ~ShmFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(FsPath(m_path), ignored);
    }
    const CString& Path() const { return m_path; }

  private:
    CString m_path;
};

// Between file systems the kernel may refuse to copy, and the copy goes through a buffer instead:
// the same content, time, count and stop.
TEST_F(AtomicCopyTest, CopiesBetweenFileSystems) {
    ShmFolder shm;
    struct stat shmStat {
    }, outStat{};
    if (shm.Path().empty() || ::stat(shm.Path().c_str(), &shmStat) != 0 ||
        ::stat(m_out.c_str(), &outStat) != 0 || shmStat.st_dev == outStat.st_dev) {
        GTEST_SKIP() << "no writable /dev/shm on a file system other than the test folder's";
    }
    const CString source = Join(shm.Path(), _T("several-chunks.bin"));
    const CString destination = Join(m_out, _T("several-chunks.bin"));
    const uint64_t size = (3u << 20) + 5;
    WriteSizedFile(source, size, 9);
    SetModificationTime(source, 1234567890, 5);
    CStopFlag stop;
    std::atomic<uint64_t> written{1000};

    EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, destination, stop, &written)), "copied");
    EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
    EXPECT_EQ(ModificationTime(destination).tv_sec, 1234567890);
    EXPECT_EQ(ModificationTime(destination).tv_nsec, 5);
    EXPECT_EQ(written.load(), 1000 + size);

    const CString big = Join(shm.Path(), _T("big.bin"));
    WriteSparseFile(big, kLargeSparseSize);
    MakeDirs(m_out + _T("/stop"));
    ExpectStopEndsCopy(big, m_out + _T("/stop"));
}

// A pipe in place of a collected file (it was replaced after the walk) must fail the copy, not
// hang it where no stop can reach it.
TEST_F(AtomicCopyTest, SourceThatIsAPipeFailsWithoutWaiting) {
    const CString pipe = Join(m_in, _T("pipe"));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::atomic<bool> done{false};
    fsvc::CopyResult result = fsvc::CopyResult::kCopied;
    std::thread copier([&] {
        CStopFlag stop;
        result = fsvc::CopyFileAtomic(pipe, Join(m_out, _T("pipe")), stop, nullptr);
        done = true;
    });
    const bool returned = WaitFor([&] { return done.load(); }, 10);
    int writer = -1;
    if (!returned) writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // sets the copy free
    if (writer >= 0) ::close(writer);
    copier.join();

    EXPECT_TRUE(returned) << "the copy waited for a writer to open the pipe";
    EXPECT_STREQ(ResultName(result), "failed");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

TEST_F(AtomicCopyTest, WriteFileAtomicWritesAndReplacesInFull) {
    const CString path = Join(m_out, _T("file.txt"));
    static const char kBytes[] =
        "\xFF\xFE"
        "d\0a\0t\0a\0"
        "1\0\r\0\n\0";
    const std::string bytes(kBytes, sizeof kBytes - 1);  // NULs and bytes that are not UTF-8
    EXPECT_TRUE(fsvc::WriteFileAtomic(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);

    EXPECT_TRUE(fsvc::WriteFileAtomic(path, "short"));
    EXPECT_EQ(ReadFile(path), "short");

    EXPECT_TRUE(fsvc::WriteFileAtomic(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}

TEST_F(AtomicCopyTest, WriteFileAtomicFailuresLeaveEarlierFilesAlone) {
    const CString earlier = Join(m_out, _T("file.txt"));
    WriteFile(earlier, "earlier manifest");
    MakeDirs(Join(m_out, _T("folder")));

    EXPECT_FALSE(fsvc::WriteFileAtomic(Join(m_out, _T("missing/file.txt")), "new"));
    EXPECT_FALSE(Exists(Join(m_out, _T("missing"))));
    EXPECT_FALSE(fsvc::WriteFileAtomic(Join(m_out, _T("folder")), "new"));
    EXPECT_TRUE(fsvc::IsDirectoryEmpty(Join(m_out, _T("folder"))));

    // Fails part-way through the write, over the earlier file.
    const int code = RunInChildProcess([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return fsvc::WriteFileAtomic(earlier, std::string(100000, 'x')) ? 11 : 0;
    });
    EXPECT_EQ(code, 0) << (code == 11 ? "the write did not fail" : "child failed");

    EXPECT_EQ(ReadFile(earlier), "earlier manifest");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("file.txt"), _T("folder")}));
}

TEST(TemporaryNames, RecognisesOnlyTheWritersTemporaryNames) {
    const struct {
        const TCHAR* name;
        bool temporary;
    } cases[] = {
        {_T(".kestrova-1234-0.tmp"), true},
        {_T(".kestrova-x.tmp"), true},
        {_T(".kestrova-.tmp"), false},
        {_T(".kestrova-1234-0.tmp.txt"), false},
        {_T(".kestrova-1234-0"), false},
        {_T("kestrova-1234-0.tmp"), false},
        {_T(".kestrova.tmp"), false},
        {_T(".KESTROVA-1234-0.TMP"), false},
        {_T("a.tmp"), false},
        {_T("file.txt"), false},
        {_T(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsvc::IsTemporaryName(c.name), c.temporary) << c.name;
    }
}

}  // namespace
}  // namespace testing_support
