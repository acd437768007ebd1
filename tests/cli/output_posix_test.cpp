// What kestrova-split does with standard streams that do not take its output: a reader that
// never reads must not keep a stop from ending the run, a write that fails is an error (exit 1
// and "write error: <cause>", as coreutils gives), and a slow reader still gets every line in
// order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/json_lines.h"
#include "cli/output_queue.h"
#include "tests/cli/posix_child.h"
#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// Far more than a pipe (64 KiB) and the program's queue of lines hold together.
constexpr int kRenamedFiles = 6000;

// The name of the n-th file of the source: a LF in it has the split copy it as "f<n>_x" and say
// so on a line of its own.
CString RenamedName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d\nx", n);
    return name;
}

// A descriptor the test owns, closed when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Close() { Reset(-1); }
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd;
};

// The bytes a pipe holds at most.
int Capacity(int fd) { return ::fcntl(fd, F_GETPIPE_SZ); }

// The line that says the n-th file was copied under another name.
std::string RenamedLine(const CString& source, size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu", n);
    return "Renamed: " + Join(source, name) + "\\nx -> " + name + "_x";
}

// The n-th file's copy in data1, once made (--jobs 1 copies them in order).
CString CopyOf(const CString& target, size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "data1/f%05zu_x", n);
    return Join(target, name);
}

// Reads what a pipe holds now, without waiting.
std::string ReadAvailable(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::fcntl(fd, F_SETFL, flags);
    return text;
}

class CliOutputTest : public CliRunTest {
  protected:
    void WriteRenamedSource() {
        for (int n = 0; n < kRenamedFiles; ++n) WriteFile(Join(m_src, RenamedName(n)), "x");
    }
};

// The two ends of a pipe that only this process holds.
struct Pipe {
    Pipe() {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            reader.Reset(fds[0]);
            writer.Reset(fds[1]);
        }
    }
    Fd reader;
    Fd writer;
};

// Standard error is a FIFO whose reader never reads, and the split has far more Renamed: lines
// than it holds: the pipe fills and the run can go no further. SIGTERM then still ends it, with
// status 143, its copy under way removed and no file.txt. What did arrive is whole lines in the
// order of the files. The timeout only catches a program that hangs.
TEST_F(CliOutputTest, TerminationEndsARunWhoseStandardErrorIsNeverRead) {
    WriteRenamedSource();
    const std::string fifo = m_temp.Path() + "/stderr.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.Get(), 0);
    Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(writer.Get(), 0);

    // Lines written one by one fill a pipe's pages without splitting one: it holds `held` of
    // them, all of one length. Once the copy after the last of them is made, its line has no
    // room: a program that writes it where it reports waits there, and the run goes no further.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t line = RenamedLine(m_src, 0).size() + 1;
    const size_t held = static_cast<size_t>(Capacity(reader.Get())) / page * (page / line);
    ASSERT_LT(held, static_cast<size_t>(kRenamedFiles) / 2);

    PosixChild child(m_exe, {_T("--jobs"), _T("1"), m_src, m_out}, -1, ErrorTarget::kGiven,
                     writer.Get());
    ASSERT_TRUE(child.Started()) << child.StartError();
    writer.Close();
    const bool blocked = WaitFor([&] { return Exists(CopyOf(m_out, held)); }, 60);
    child.Signal(SIGTERM);
    const ProcessResult result = child.Wait(60);

    ASSERT_TRUE(blocked) << "the copies stopped short of " << held << " files";
    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut
                               << ", signal: " << result.killedBySignal;
    EXPECT_EQ(result.exitCode, 143);
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));

    const std::vector<std::string> lines = Lines(ReadAvailable(reader.Get()));
    ASSERT_GT(lines.size(), 100u);
    // The last may be cut short: after a stop nothing waits for the reader.
    for (size_t n = 0; n + 1 < lines.size(); ++n) ASSERT_EQ(lines[n], RenamedLine(m_src, n)) << n;
}

// Each command's output to a device that is always full: the output is lost, so the status is 1
// and standard error says why, once. A split's files are still all made.
TEST_F(CliOutputTest, OutputThatCannotBeWrittenIsAWriteError) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteFile(Join(m_src, _T("b\nc.txt")), "beta");
    const CString done = m_temp / _T("done");
    MakeDirs(done);
    ASSERT_EQ(Split(m_src, done).exitCode, 0);
    struct Case {
        const char* what;
        std::vector<CString> arguments;
        bool outFull;  // else standard error is the full device, standard output the null one
    };
    const Case cases[] = {
        {"--help", {_T("--help")}, true},
        {"--version", {_T("--version")}, true},
        {"--dry-run", {_T("--dry-run"), m_src, m_out}, true},
        {"--json", {_T("--json"), m_src, m_out}, true},
        {"--verify", {_T("--verify"), done, m_src}, true},
        {"split, standard error full", {m_src, m_out}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);
        Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_GE(full.Get(), 0);
        PosixChild child(m_exe, c.arguments, c.outFull ? full.Get() : -1,
                         c.outFull ? ErrorTarget::kCaptured : ErrorTarget::kGiven,
                         c.outFull ? -1 : full.Get());
        ASSERT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait();
        ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        if (c.outFull) {
            EXPECT_EQ(result.err, "write error: No space left on device\n");
        }
        if (c.arguments.size() == 3 && c.arguments[0] == _T("--json")) {
            EXPECT_EQ(
                FilesUnder(m_out),
                (std::vector<CString>{_T("data1/a.txt"), _T("data1/b_c.txt"), _T("file.txt")}));
        }
    }
}

// A standard stream that was closed before the program started (`>&-`, `2>&-`): output written
// to it is lost, which is a write error as coreutils has it (`cp --version >&-` exits 1 with
// "write error: Bad file descriptor"), said on standard error when standard output was the one
// closed. A command that writes nothing to the closed stream succeeds, and a refusal of the
// arguments keeps its own status. The files of a split are all made either way.
TEST_F(CliOutputTest, OutputToAClosedStreamIsAWriteError) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    struct Case {
        const char* what;
        std::vector<CString> arguments;
        bool outClosed;  // else standard error is closed and standard output the null device
        int exitCode;
        const char* err;  // what standard error says, when it is open
        bool split;       // the arguments make a split into m_out
    };
    const Case cases[] = {
        {"--version", {_T("--version")}, true, 1, "write error: Bad file descriptor\n", false},
        {"--json --dry-run",
         {_T("--json"), _T("--dry-run"), m_src, m_out},
         true,
         1,
         "write error: Bad file descriptor\n",
         false},
        {"--json split",
         {_T("--json"), m_src, m_out},
         true,
         1,
         "write error: Bad file descriptor\n",
         true},
        {"split, nothing on standard output", {m_src, m_out}, true, 0, nullptr, true},
        {"split, standard error closed", {m_src, m_out}, false, 1, nullptr, true},
        {"--dry-run, standard error closed",
         {_T("--dry-run"), m_src, m_out},
         false,
         0,
         nullptr,
         false},
        {"bad argument, standard error closed",
         {_T("--no-such-option"), m_src, m_out},
         false,
         2,
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);
        PosixChild child(m_exe, c.arguments, c.outClosed ? kClosedOutput : -1,
                         c.outClosed ? ErrorTarget::kCaptured : ErrorTarget::kClosed, -1);
        ASSERT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait();
        ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.outClosed) {
            if (c.err) {
                EXPECT_EQ(result.err, c.err);
            } else {
                EXPECT_TRUE(
                    StartsWith(result.err, "Done: 1 of 1 files copied into 1 batch folder, "))
                    << result.err;
            }
        }
        if (c.split) {
            EXPECT_EQ(FilesUnder(m_out), (std::vector<CString>{_T("data1/a.txt"), _T("file.txt")}));
        } else {
            EXPECT_TRUE(FilesUnder(m_out).empty());
        }
    }
}

// A reader that takes the first line and goes, as `| head -1` does: the rest of the output cannot
// be written, which is a write error (EPIPE), not a success.
TEST_F(CliOutputTest, AReaderThatLeavesEarlyIsAWriteError) {
    WriteRenamedSource();
    for (const CString mode : {_T("--dry-run"), _T("--json")}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);
        Pipe pipe;
        ASSERT_GE(pipe.reader.Get(), 0);
        PosixChild child(m_exe, {mode, m_src, m_out}, pipe.writer.Get(), ErrorTarget::kCaptured,
                         -1);
        ASSERT_TRUE(child.Started()) << child.StartError();
        pipe.writer.Close();
        // One line, then the reading end goes. The output is many times what the pipe holds, so
        // the program still has lines to write once it has gone.
        std::string first;
        char c;
        while (::read(pipe.reader.Get(), &c, 1) == 1 && c != '\n') first += c;
        EXPECT_FALSE(first.empty());
        pipe.reader.Close();
        const ProcessResult result = child.Wait();

        ASSERT_TRUE(result.exited)
            << "timed out: " << result.timedOut << ", signal: " << result.killedBySignal;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err, "write error: Broken pipe\n");
    }
}

// A reader that takes a little at a time from a pipe of one page, starting only once the program
// is far ahead of it, so that the program has to wait for it again and again and writes in part:
// every JSON line still arrives, whole, once, and in the order of the files, and the run ends as it
// would with a fast reader.
TEST_F(CliOutputTest, ASlowReaderGetsEveryJsonLineInOrder) {
    WriteRenamedSource();
    Pipe pipe;
    ASSERT_GE(pipe.reader.Get(), 0);
    // A pipe of one page: each time the reader has emptied it, the program's next write can put
    // in a page at most of all that waits.
    const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(::fcntl(pipe.writer.Get(), F_SETPIPE_SZ, page), page);
    PosixChild child(m_exe, {_T("--json"), _T("--jobs"), _T("1"), m_src, m_out}, pipe.writer.Get(),
                     ErrorTarget::kCaptured, -1);
    ASSERT_TRUE(child.Started()) << child.StartError();
    pipe.writer.Close();
    const int reader = pipe.reader.Get();
    // The program reaches this copy before it waits for the reader: its queue alone takes
    // kBound bytes of events, a progress event at most among them (none is made while standard
    // output has not taken all). From here on the program has many times more waiting than the
    // pipe holds: each time the reader has emptied it, it takes only part of what waits, and the
    // reader sets the pace.
    const size_t event = JsonLine("renamed")
                             .Text("path", Join(m_src, RenamedName(0)))
                             .Text("name", _T("f00000_x"))
                             .Done()
                             .size();
    const size_t ahead = OutputQueue::kBound / event - 2;
    ASSERT_LT(ahead, static_cast<size_t>(kRenamedFiles) / 2);
    ASSERT_TRUE(WaitFor([&] { return Exists(CopyOf(m_out, ahead)); }, 60));
    std::string text;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    const ProcessResult result = child.Wait();

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    int renamed = 0;
    std::string last;
    for (const std::string& line : Lines(text)) {
        const nlohmann::json object = nlohmann::json::parse(line);
        last = object.at("event").get<std::string>();
        if (last != "renamed") continue;
        ASSERT_LT(renamed, kRenamedFiles);
        ASSERT_EQ(object.at("path").get<std::string>(), Join(m_src, RenamedName(renamed)));
        ++renamed;
    }
    EXPECT_EQ(renamed, kRenamedFiles);
    EXPECT_EQ(last, "summary");
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace testing_support
