// The lock that keeps two runs out of one target, from this process and from others, and the
// ancestors a walk checks its folders against.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// A temporary folder to lock and to build linked folders in.
class TargetLockTest : public ::testing::Test {
  protected:
    TempDir m_temp;
};

// What a second Acquire gives: "acquired", or "refused" with its cause.
std::string SecondAcquire(const CString& folder) {
    fsvc::TargetLock lock;
    if (lock.Acquire(folder)) return "acquired";
    return fsvc::LastError() == EWOULDBLOCK ? "refused, held"
                                            : "refused, error " + std::to_string(fsvc::LastError());
}

TEST_F(TargetLockTest, OneHolderAtATimeInAnyProcess) {
    const CString target = m_temp.Path();
    fsvc::TargetLock first;
    ASSERT_TRUE(first.Acquire(target));
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(SecondAcquire(target), "refused, held");
    // 0: refused because held; 1: acquired; 2: refused for another cause.
    const auto childAcquires = [&] {
        return RunInChildProcess([&] {
            fsvc::TargetLock lock;
            if (lock.Acquire(target)) return 1;
            return fsvc::LastError() == EWOULDBLOCK ? 0 : 2;
        });
    };
    EXPECT_EQ(childAcquires(), 0) << "another process took the held lock";

    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(SecondAcquire(target), "acquired");
    EXPECT_EQ(childAcquires(), 1);
    EXPECT_EQ(Names(target), std::vector<CString>{}) << "the lock left a file";
}

// A run that is killed never releases its lock itself; the system does, when the process ends.
TEST_F(TargetLockTest, AKilledHolderSetsTheLockFree) {
    const CString target = m_temp.Path();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        fsvc::TargetLock lock;
        const char held = lock.Acquire(target) ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    const ssize_t n = ::read(ready[0], &held, 1);
    ::close(ready[0]);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(held, 'y') << "the child could not take the lock";
    EXPECT_EQ(SecondAcquire(target), "refused, held");

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SecondAcquire(target), "acquired");
    EXPECT_EQ(Names(target), std::vector<CString>{}) << "the lock left a file";
}

// A folder reached through links has the ancestors of where it really is: its own id, then its
// real parent's and so on, ending at the root.
TEST_F(TargetLockTest, AncestorsOfAFolderReachedThroughLinksAreItsRealOnes) {
    MakeDirs(m_temp / "real/inner/folder");
    MakeFolderLink(m_temp / "real/inner/folder", m_temp / "link");
    MakeFolderLink(m_temp / "link", m_temp / "link-to-link");

    std::vector<fsvc::FolderId> expected;
    for (std::filesystem::path real =
             std::filesystem::canonical(FsPath(m_temp / "real/inner/folder"));
         ; real = real.parent_path()) {
        struct stat st;
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        expected.push_back({uint64_t(st.st_dev), uint64_t(st.st_ino)});
        if (real == real.root_path()) break;
    }
    struct stat root;
    ASSERT_EQ(::stat("/", &root), 0);
    ASSERT_TRUE(expected.back() == (fsvc::FolderId{uint64_t(root.st_dev), uint64_t(root.st_ino)}));

    for (const CString& path :
         {m_temp / "link", m_temp / "link-to-link", m_temp / "real/inner/folder"}) {
        SCOPED_TRACE(path);
        std::vector<fsvc::FolderId> ids;
        ASSERT_TRUE(fsvc::GetAncestorIds(path, ids));
        ASSERT_EQ(ids.size(), expected.size());
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(ids[i] == expected[i]) << "level " << i;
    }
}

// An ordinary user's runs lock a target they may write but not read (a drop box, mode 0733), and
// meet the lock of a run of another user there; a target where no lock file can be made at all
// gives its cause, and never counts as held.
TEST_F(TargetLockTest, OrdinaryUsersLockWriteOnlyTargetsAndMeetOtherUsersLocks) {
    const CString dropBox = m_temp / "drop";
    const CString readOnly = m_temp / "read-only";
    MakeDirs(dropBox);
    MakeDirs(readOnly);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dropBox.c_str(), 0733), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
    const auto asOrdinaryUser = [&] {
        return RunUnprivileged(
            [&] {
                std::string out;
                {
                    fsvc::TargetLock first;
                    out += first.Acquire(dropBox) ? "acquired" : "refused";
                    out += ", then " + SecondAcquire(dropBox);
                }
                out += "; read-only: " + SecondAcquire(readOnly);
                fsvc::TargetLock lock;
                if (!lock.Acquire(readOnly)) {
                    out += fsvc::TargetLock::HeldByAnother(fsvc::LastError()) ? ", held"
                                                                              : ", not held";
                }
                return out;
            },
            m_temp.Path());
    };
    const UnprivilegedRun alone = asOrdinaryUser();
    if (alone.noDrop) GTEST_SKIP() << alone.reason;
    ASSERT_TRUE(alone.ran) << alone.reason;
    EXPECT_EQ(alone.output, "acquired, then refused, held; read-only: refused, error " +
                                std::to_string(EACCES) + ", not held");

    // This process, of another user, holds the drop box: the ordinary user's run meets its lock.
    fsvc::TargetLock held;
    ASSERT_TRUE(held.Acquire(dropBox));
    const UnprivilegedRun meeting = asOrdinaryUser();
    ASSERT_TRUE(meeting.ran) << meeting.reason;
    EXPECT_EQ(meeting.output.substr(0, meeting.output.find(';')), "refused, then refused, held");
    held.Release();
    EXPECT_EQ(Names(dropBox), std::vector<CString>{}) << "the lock left a file";
}

}  // namespace
}  // namespace testing_support
