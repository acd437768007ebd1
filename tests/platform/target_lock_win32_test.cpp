// The lock on a target folder on Windows: one holder at a time, in this process or another, under
// every spelling of the folder's path, let go when its process ends however it ends, and no file
// left in the folder.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// The argument that starts this test program as a lock-holding second process instead of running
// its tests: the folder to lock and the name of the event that tells it to end follow.
const wchar_t kHolderFlag[] = L"--kestrova-hold-target";

// In the second process: takes the lock, says on standard error whether it got it ("held", or
// "refused" and the cause), and while it holds waits for the event, then ends without letting go,
// so that only the system's clean-up at the end of the process frees the folder. Runs while the
// program starts, before the tests' main, which it never reaches.
const bool g_ranAsHolder = [] {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const bool holder = args && count == 4 && std::wcscmp(args[1], kHolderFlag) == 0;
    if (!holder) {
        ::LocalFree(args);
        return false;
    }
    fsvc::TargetLock lock;
    if (!lock.Acquire(args[2])) {
        std::fprintf(stderr, "refused %d\n", fsvc::LastError());
        std::fflush(stderr);
        ::ExitProcess(1);
    }
    std::fprintf(stderr, "held\n");
    std::fflush(stderr);
    const HANDLE end = ::OpenEventW(SYNCHRONIZE, FALSE, args[3]);
    if (end) ::WaitForSingleObject(end, INFINITE);
    ::ExitProcess(0);
    return true;
}();

CString ThisProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return CString(path, length);
}

// This test program started again as a second process that tries to hold `folder`.
class LockHolder {
  public:
    explicit LockHolder(const CString& folder)
        : m_eventName(L"Local\\kestrova-test-holder-" + ToDecimal(::GetCurrentProcessId()) + L"-" +
                      ToDecimal(s_count++)),
          m_end(::CreateEventW(nullptr, TRUE, FALSE, m_eventName.c_str())),
          m_child(std::make_unique<ChildProcess>(
              ThisProgram(), std::vector<CString>{kHolderFlag, folder, m_eventName})) {}
    ~LockHolder() {
        m_child.reset();
        if (m_end) ::CloseHandle(m_end);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // What the child said: "held", or "refused" and the cause; empty when it said nothing in time
    // or could not be started.
    std::string Answer() {
        if (!m_child->Started()) return "not started: " + m_child->StartError();
        WaitFor([&] { return m_child->ErrorSoFar().find('\n') != std::string::npos; }, 120);
        const std::vector<std::string> lines = Lines(m_child->ErrorSoFar());
        return lines.empty() ? std::string() : lines.front();
    }
    // Lets the child end by itself, still holding the lock; gives its exit code.
    int End() {
        ::SetEvent(m_end);
        return m_child->Wait().exitCode;
    }
    // Ends the child at once, as TerminateProcess does.
    void Kill() { m_child.reset(); }
    // Waits for a child that ends by itself (one that was refused); gives its exit code.
    int ExitCode() { return m_child->Wait().exitCode; }

  private:
    static std::atomic<unsigned> s_count;
    CString m_eventName;
    HANDLE m_end;
    std::unique_ptr<ChildProcess> m_child;
};
std::atomic<unsigned> LockHolder::s_count{0};

class TargetLockWin32Test : public ::testing::Test {
  protected:
    TargetLockWin32Test() : m_folder(m_temp / L"Target") { MakeDirs(m_folder); }

    TempDir m_temp;
    CString m_folder;
};

// A second lock on the same folder, under any spelling of its path, is refused while the first
// holds it and taken once the first lets go; another folder is not held meanwhile.
TEST_F(TargetLockWin32Test, OneHolderUnderEverySpellingOfThePath) {
    MakeDirs(m_temp / L"Other");
    CString forward = m_folder;
    for (wchar_t& c : forward) {
        if (c == L'\\') c = L'/';
    }
    const std::vector<CString> spellings = {
        m_folder, m_folder + L"\\",  m_temp / L"TARGET",         m_temp / L"target\\",
        forward,  m_folder + L"\\.", m_folder + L"\\..\\Target",
    };
    fsvc::TargetLock first;
    ASSERT_TRUE(first.Acquire(m_folder));
    EXPECT_TRUE(first.Held());
    for (const CString& spelling : spellings) {
        SCOPED_TRACE(ToUtf8(spelling));
        fsvc::TargetLock second;
        EXPECT_FALSE(second.Acquire(spelling));
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(fsvc::LastError(), ERROR_SHARING_VIOLATION);
    }
    fsvc::TargetLock other;
    EXPECT_TRUE(other.Acquire(m_temp / L"Other")) << "another folder is held by nobody";

    first.Release();
    EXPECT_FALSE(first.Held());
    for (const CString& spelling : spellings) {
        SCOPED_TRACE(ToUtf8(spelling));
        fsvc::TargetLock second;
        EXPECT_TRUE(second.Acquire(spelling));
        EXPECT_TRUE(second.Held());
    }
    EXPECT_TRUE(Names(m_folder).empty()) << "the lock leaves no file in the folder";
}

// Acquiring again with the same object lets go of what it held first; its destructor lets go.
TEST_F(TargetLockWin32Test, SameObjectTakesTheFolderAgainAndLetsGoWhenDestroyed) {
    {
        fsvc::TargetLock lock;
        ASSERT_TRUE(lock.Acquire(m_folder));
        EXPECT_TRUE(lock.Acquire(m_folder));
        EXPECT_TRUE(lock.Held());
    }
    fsvc::TargetLock after;
    EXPECT_TRUE(after.Acquire(m_folder));
}

// Another process's lock holds against this one until that process ends, whether it ends by
// itself (still holding the lock) or is killed: the system lets go of it either way.
TEST_F(TargetLockWin32Test, AnotherProcessHoldsTheFolderUntilItEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ends by itself");
        LockHolder holder(m_folder);
        ASSERT_EQ(holder.Answer(), "held");
        fsvc::TargetLock mine;
        EXPECT_FALSE(mine.Acquire(m_folder + L"\\"));
        EXPECT_EQ(fsvc::LastError(), ERROR_SHARING_VIOLATION);
        if (killed) {
            holder.Kill();
        } else {
            EXPECT_EQ(holder.End(), 0);
        }
        EXPECT_TRUE(mine.Acquire(m_folder));
        EXPECT_TRUE(Names(m_folder).empty()) << "the lock leaves no file in the folder";
    }
}

// This process's lock holds against another process, which gets the folder once it is let go.
TEST_F(TargetLockWin32Test, ThisProcessHoldsTheFolderAgainstAnother) {
    fsvc::TargetLock mine;
    ASSERT_TRUE(mine.Acquire(m_folder));
    {
        LockHolder refused(m_temp / L"TARGET");
        EXPECT_EQ(refused.Answer(), "refused " + std::to_string(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(refused.ExitCode(), 1);
    }
    mine.Release();
    LockHolder holder(m_folder);
    EXPECT_EQ(holder.Answer(), "held");
    EXPECT_EQ(holder.End(), 0);
}

}  // namespace
}  // namespace testing_support
