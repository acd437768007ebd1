// Atomic copy cases that need POSIX: writes failing part-way through the file size limit of a
// forked child, a second file system under /dev/shm, a named pipe in place of a file, and the
// fallbacks of the copy when unnamed files or their links are refused. Windows has no per-process
// file size limit, no fork, no pipes in folders and no unnamed files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system_faults.h"
#include "platform/stop_flag.h"
#include "tests/platform/atomic_copy_cases.h"
#include "tests/support/copy_path.h"
#include "tests/support/other_file_system_posix.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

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
        const fsvc::CopyResult result = CopyPath(source, destination, stop, &written);
        if (result != fsvc::CopyResult::kFailed) return 11;
        return written.load() == 1000 ? 0 : 12;
    });
    EXPECT_NE(code, 11) << "the copy did not fail";
    EXPECT_NE(code, 12) << "the counter kept the bytes of the failed copy";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(destination), "earlier content");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// A manifest write that fails part-way (the file size limit again) keeps the earlier file whole.
TEST_F(AtomicCopyTest, WriteFileAtomicFailingPartWayKeepsTheEarlierFile) {
    const CString earlier = Join(m_out, _T("file.txt"));
    WriteFile(earlier, "earlier manifest");

    const int code = RunInChildProcess([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return fsvc::WriteFileAtomic(earlier, std::string(100000, 'x')) ? 11 : 0;
    });
    EXPECT_EQ(code, 0) << (code == 11 ? "the write did not fail" : "child failed");

    EXPECT_EQ(ReadFile(earlier), "earlier manifest");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}

// Between file systems the kernel may refuse to copy, and the copy goes through a buffer instead:
// the same content, time, count and stop.
TEST_F(AtomicCopyTest, CopiesBetweenFileSystems) {
    ShmFolder shm;
    const std::string unavailable = shm.UnavailableBeside(m_out);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const CString source = Join(shm.Path(), _T("several-chunks.bin"));
    const CString destination = Join(m_out, _T("several-chunks.bin"));
    const uint64_t size = (3u << 20) + 5;
    WriteSizedFile(source, size, 9);
    SetModificationTime(source, 1234567890, 5);
    CStopFlag stop;
    std::atomic<uint64_t> written{1000};

    EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, &written)), "copied");
    EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
    EXPECT_EQ(ModificationTime(destination).seconds, 1234567890);
    EXPECT_EQ(ModificationTime(destination).nanoseconds, 5);
    EXPECT_EQ(written.load(), 1000 + size);

    const CString big = Join(shm.Path(), _T("big.bin"));
    WriteSparseFile(big, kLargeSparseSize);
    MakeDirs(Join(m_out, _T("stop")));
    ExpectStopEndsCopy(big, Join(m_out, _T("stop")));
}

// A pipe in place of a collected file (it was replaced after the walk) must fail the copy, not
// hang it where no stop can reach it.
TEST_F(AtomicCopyTest, SourceThatIsAPipeFailsWithoutWaiting) {
    const CString pipe = Join(m_in, _T("pipe"));
    MakeNamedPipe(pipe);
    std::atomic<bool> done{false};
    fsvc::CopyResult result = fsvc::CopyResult::kCopied;
    std::thread copier([&] {
        CStopFlag stop;
        result = CopyPath(pipe, Join(m_out, _T("pipe")), stop, nullptr);
        done = true;
    });
    const bool returned = WaitFor([&] { return done.load(); });
    if (!returned) ReleasePipeReader(pipe);  // sets the copy free
    copier.join();

    EXPECT_TRUE(returned) << "the copy waited for a writer to open the pipe";
    EXPECT_STREQ(ResultName(result), "failed");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// The calls of the copy's ways, as the fault hooks count them.
struct CopyCalls {
    int createUnnamed = 0;
    int link = 0;
    int rename = 0;

    static CopyCalls Made() {
        using fsvc::faults::Call;
        using fsvc::faults::Calls;
        return {Calls(Call::kCreateUnnamed), Calls(Call::kLink), Calls(Call::kRename)};
    }
    std::string Text() const {
        return "create unnamed " + std::to_string(createUnnamed) + ", link " +
               std::to_string(link) + ", rename " + std::to_string(rename);
    }
};

// Each test starts and ends as a fresh run: no failure asked for, nothing learned about the file
// system.
class CopyFallbackTest : public AtomicCopyTest {
  protected:
    CopyFallbackTest() { Forget(); }
    ~CopyFallbackTest() override { Forget(); }
    static void Forget() {
        fsvc::faults::ClearFailures();
        fsvc::faults::ForgetLearnedLimits();
    }
};

// The copy's fallbacks, each reached by failing the calls that a file system or kernel without the
// faster way refuses: unnamed files (O_TMPFILE) refused, so the copy goes through a named
// temporary file; the descriptor's own link refused (a user without the right to link by
// descriptor), so its /proc entry is linked; every link refused, so the copy is made again through
// a named temporary file. Each copy is whole with the source's permission bits, replaces an
// earlier file in full, leaves no temporary file and counts its bytes once; a later copy of the
// same run goes the way the first one found.
TEST_F(CopyFallbackTest, FallbacksCopyWholeAndLeaveNoTemporaryFile) {
    using fsvc::faults::Call;
    struct Case {
        const char* what;
        Call refused;
        int error;
        int times;
        bool replacing;       // an earlier file stands under the name
        CopyCalls first;      // the calls of the copy that meets the refusal
        CopyCalls afterward;  // the calls of the next copy, to a new name
    };
    const Case cases[] = {
        {"unnamed files refused, new name",
         Call::kCreateUnnamed,
         EOPNOTSUPP,
         1,
         false,
         {1, 0, 1},
         {0, 0, 1}},
        {"unnamed files refused, replacing",
         Call::kCreateUnnamed,
         EOPNOTSUPP,
         1,
         true,
         {1, 0, 1},
         {0, 0, 1}},
        {"descriptor link refused, new name", Call::kLink, ENOENT, 1, false, {1, 2, 0}, {1, 1, 0}},
        {"descriptor link refused, replacing", Call::kLink, ENOENT, 1, true, {1, 3, 1}, {1, 1, 0}},
        {"every link refused, new name", Call::kLink, EPERM, 2, false, {1, 2, 1}, {0, 0, 1}},
        {"every link refused, replacing", Call::kLink, EPERM, 2, true, {1, 2, 1}, {0, 0, 1}},
    };
    namespace fs = std::filesystem;
    const uint64_t size = 70000;
    const CString source = Join(m_in, _T("small.bin"));
    const CString later = Join(m_in, _T("later.bin"));
    WriteSizedFile(source, size, 7);
    WriteSizedFile(later, 10, 8);
    fs::permissions(FsPath(source),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        const CString folder = Join(m_out, _T("row") + std::to_string(index++));
        const CString destination = Join(folder, _T("small.bin"));
        MakeDirs(folder);
        if (c.replacing) WriteFile(destination, "a much longer earlier content");
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};

        fsvc::faults::FailNext(c.refused, c.error, c.times);
        EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, &written)), "copied");
        const CopyCalls first = CopyCalls::Made();
        EXPECT_STREQ(ResultName(CopyPath(later, Join(folder, _T("later.bin")), stop, nullptr)),
                     "copied");
        const CopyCalls both = CopyCalls::Made();

        EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
        EXPECT_EQ(fs::status(FsPath(destination)).permissions(),
                  fs::status(FsPath(source)).permissions());
        EXPECT_EQ(ReadFile(Join(folder, _T("later.bin"))), ReadFile(later));
        EXPECT_EQ(written.load(), 1000 + size);
        EXPECT_FALSE(HasTemporaryFiles(folder));
        EXPECT_EQ(Names(folder), (std::vector<CString>{_T("later.bin"), _T("small.bin")}));
        EXPECT_EQ(first.Text(), c.first.Text());
        const CopyCalls afterward = {both.createUnnamed - first.createUnnamed,
                                     both.link - first.link, both.rename - first.rename};
        EXPECT_EQ(afterward.Text(), c.afterward.Text());
    }
}

// A copy whose source's modification time cannot be set (futimens refused) is complete, so it
// stays under its name with all its bytes counted, but the copy fails with the refusal's cause:
// left as copied, every --resume would find its time different and copy it again. Each way of
// placing a copy: an unnamed file linked in, a named temporary file renamed, over an earlier file.
TEST_F(CopyFallbackTest, ACopyWithoutItsTimeStaysButFailsWithTheCause) {
    using fsvc::faults::Call;
    struct Case {
        const char* what;
        bool unnamedRefused;  // the copy goes through a named temporary file
        bool replacing;       // an earlier file stands under the name
    };
    const Case cases[] = {
        {"unnamed file, new name", false, false},
        {"unnamed file, replacing", false, true},
        {"named temporary file, new name", true, false},
        {"named temporary file, replacing", true, true},
    };
    const uint64_t size = 70000;
    const CString source = Join(m_in, _T("timed.bin"));
    WriteSizedFile(source, size, 9);
    const auto modified = [](const CString& path) {
        return std::filesystem::last_write_time(FsPath(path));
    };
    std::filesystem::last_write_time(FsPath(source),
                                     modified(source) - std::chrono::hours(24 * 400));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        const CString folder = Join(m_out, _T("row") + std::to_string(index++));
        const CString destination = Join(folder, _T("timed.bin"));
        MakeDirs(folder);
        if (c.replacing) WriteFile(destination, "a much longer earlier content");
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};

        if (c.unnamedRefused) fsvc::faults::FailNext(Call::kCreateUnnamed, EOPNOTSUPP);
        fsvc::faults::FailNext(Call::kSetTimes, EPERM);
        EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, &written)), "failed");
        EXPECT_EQ(fsvc::LastError(), EPERM);
        EXPECT_EQ(fsvc::faults::Calls(Call::kSetTimes), 1);

        EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
        EXPECT_NE(modified(destination), modified(source));
        EXPECT_EQ(written.load(), 1000 + size);
        EXPECT_FALSE(HasTemporaryFiles(folder));
        EXPECT_EQ(Names(folder), std::vector<CString>{_T("timed.bin")});

        // The same copy with its time set succeeds and carries the time.
        fsvc::faults::ClearFailures();
        EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, nullptr)), "copied");
        EXPECT_EQ(modified(destination), modified(source));
    }
}

// Copies clone only between folders of one btrfs: not within a tmpfs, not from one file system
// to another, and within a btrfs made in an image file (as root, where mkfs.btrfs and loop
// devices are there; skipped with the reason otherwise).
TEST(CopiesCloneTest, OnlyWithinOneBtrfs) {
    TempDir temp;
    ShmFolder shm;
    if (const std::string why = shm.UnavailableBeside(temp.Path()); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_FALSE(fsvc::CopiesClone(shm.Path(), shm.Path()));
    EXPECT_FALSE(fsvc::CopiesClone(temp.Path(), shm.Path()));
    EXPECT_FALSE(fsvc::CopiesClone(shm.Path(), temp.Path()));

    const std::string mkfs = FindTool("mkfs.btrfs");
    const std::string mount = FindTool("mount");
    const std::string umount = FindTool("umount");
    if (::geteuid() != 0 || mkfs.empty() || mount.empty() || umount.empty()) {
        GTEST_SKIP() << "a btrfs in an image needs root, mkfs.btrfs, mount and umount";
    }
    const CString image = temp.Path() + "/btrfs.img";
    const CString inside = temp.Path() + "/btrfs";
    std::filesystem::create_directory(FsPath(inside));
    std::ofstream(FsPath(image)).close();
    std::filesystem::resize_file(FsPath(image), 256u << 20);
    ASSERT_EQ(RunProcess(mkfs, {"-q", "-f", image}).exitCode, 0);
    if (RunProcess(mount, {"-o", "loop", image, inside}).exitCode != 0) {
        GTEST_SKIP() << "no loop device could take the image";
    }
    struct Unmount {
        std::string umount;
        CString folder;
        ~Unmount() { RunProcess(umount, {folder}); }
    } unmount{umount, inside};
    std::filesystem::create_directory(FsPath(inside + "/a"));
    std::filesystem::create_directory(FsPath(inside + "/b"));
    EXPECT_TRUE(fsvc::CopiesClone(inside + "/a", inside + "/b"));
    EXPECT_FALSE(fsvc::CopiesClone(inside + "/a", temp.Path()));
    EXPECT_FALSE(fsvc::CopiesClone(shm.Path(), inside + "/b"));
}

}  // namespace
}  // namespace testing_support
