// Whole runs of kestrova-split that need POSIX: a copy failing part-way through the file size
// limit that a shell sets around the program (Windows has no such limit), files and folders an
// ordinary user may not read, and a standard error that is closed or that nobody reads.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/cli/posix_child.h"
#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// One copy fails part-way (the file size limit, set by a shell around the program); its failure
// is reported with the system's cause, the files after it are still copied and listed, and the
// status is 1.
TEST_F(CliRunTest, ACopyFailingPartWayIsReportedAndTheRunGoesOn) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteSizedFile(Join(m_src, _T("big.bin")), 256u << 10, 4);
    WriteFile(Join(m_src, _T("c.txt")), "gamma");

    // 64 blocks of 512 or 1024 bytes: far below big.bin, far above the rest and the manifest.
    ChildProcess child(
        _T("/bin/sh"),
        {_T("-c"), _T("trap '' XFSZ; ulimit -f 64 && exec \"$0\" \"$@\""), m_exe, m_src, m_out});
    ASSERT_TRUE(child.Started()) << child.StartError();
    const ProcessResult result = child.Wait();

    ASSERT_TRUE(result.exited) << "timed out: " << result.timedOut;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0], "文件拆分失败: " + Join(m_src, _T("big.bin")) + ": copy " +
                            Join(m_out, _T("data1/big.bin")) + ": File too large");
    EXPECT_TRUE(StartsWith(lines[1], "Done: 2 of 3 files copied into 1 batch folder, "))
        << lines[1];
    EXPECT_NE(lines[1].find(" 1 failures, 0 skipped, "), std::string::npos) << lines[1];
    EXPECT_EQ(FilesUnder(m_out),
              (std::vector<CString>{_T("data1/a.txt"), _T("data1/c.txt"), _T("file.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/c.txt"))), "gamma");
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("c.txt")}}}));
}

// What the ordinary user may not read is left out, one line each with the system's cause, the
// rest is copied and listed, and the status is 1, as cp -r gives.
TEST_F(CliRunTest, UnreadableEntriesAreSkippedWithTheirCause) {
    struct Case {
        const char* what;
        const char* name;  // made under the source with mode 0, readable by nobody but root
        bool folder;
    };
    const Case cases[] = {
        {"unreadable file", "secret.txt", false},
        {"unlistable folder", "locked", true},
    };
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    // The ordinary user walks the source and writes the target.
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_src.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);
        ASSERT_EQ(::chmod(m_out.c_str(), 0777), 0);
        const CString entry = Join(m_src, c.name);
        if (c.folder) {
            WriteFile(Join(entry, _T("inside.txt")), "hidden");
        } else {
            WriteFile(entry, "hidden");
        }
        ASSERT_EQ(::chmod(entry.c_str(), 0), 0);

        const UnprivilegedRun run = RunUnprivileged(
            [&] {
                const ProcessResult result = RunProcess(m_exe, {m_src, m_out});
                return std::to_string(result.exited ? result.exitCode : -1) + "\n" + result.err;
            },
            m_temp.Path());
        ASSERT_EQ(::chmod(entry.c_str(), 0755), 0);
        std::filesystem::remove_all(FsPath(entry));
        if (run.noDrop) GTEST_SKIP() << run.reason;
        ASSERT_TRUE(run.ran) << run.reason;

        const std::vector<std::string> lines = Lines(run.output);
        ASSERT_EQ(lines.size(), 3u) << run.output;
        EXPECT_EQ(lines[0], "1");
        EXPECT_EQ(lines[1], "Skipped: " + entry + ": Permission denied");
        EXPECT_TRUE(StartsWith(lines[2], "Done: 1 of 1 files copied into 1 batch folder, "))
            << lines[2];
        EXPECT_NE(lines[2].find(" 0 failures, 1 skipped, "), std::string::npos) << lines[2];
        EXPECT_EQ(FilesUnder(m_out), (std::vector<CString>{_T("data1/a.txt"), _T("file.txt")}));
        EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
                  ExpectedManifest({{_T("data1"), {_T("a.txt")}}}));
    }
}

// Nobody reading standard error does not stop the run: every file is still copied whole and
// listed. A line is due mid-run (the renamed file) and at the end (the summary). Lines written to
// a closed standard error, or to a pipe whose reader has gone, are lost: the write fails, which
// makes the status 1.
TEST_F(CliRunTest, RunCompletesWhenNobodyReadsStandardError) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteFile(Join(m_src, _T("b\rc.txt")), "beta");
    WriteSizedFile(Join(m_src, _T("d.bin")), 3u << 20, 1);
    WriteSizedFile(Join(m_src, _T("e.bin")), 3u << 20, 2);
    WriteFile(Join(m_src, _T("f.txt")), "phi");
    const struct {
        ErrorTarget target;
        int exitCode;
    } cases[] = {{ErrorTarget::kClosed, 1}, {ErrorTarget::kUnreadPipe, 1}};
    for (const auto& [target, exitCode] : cases) {
        SCOPED_TRACE(ErrorTargetName(target));
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);

        PosixChild child(m_exe, {m_src, m_out}, target);
        ASSERT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait();

        ASSERT_TRUE(result.exited)
            << "timed out: " << result.timedOut << ", signal: " << result.killedBySignal;
        EXPECT_EQ(result.exitCode, exitCode);
        // Whole copies with nothing of the messages in them, nothing else in the target.
        ASSERT_EQ(FilesUnder(m_out),
                  (std::vector<CString>{_T("data1/a.txt"), _T("data1/b_c.txt"), _T("data1/d.bin"),
                                        _T("data2/e.bin"), _T("data2/f.txt"), _T("file.txt")}));
        EXPECT_EQ(ReadFile(Join(m_out, _T("data1/a.txt"))), "alpha");
        EXPECT_EQ(ReadFile(Join(m_out, _T("data1/b_c.txt"))), "beta");
        EXPECT_TRUE(ReadFile(Join(m_out, _T("data1/d.bin"))) == ReadFile(Join(m_src, _T("d.bin"))));
        EXPECT_TRUE(ReadFile(Join(m_out, _T("data2/e.bin"))) == ReadFile(Join(m_src, _T("e.bin"))));
        EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
                  ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("b_c.txt"), _T("d.bin")}},
                                    {_T("data2"), {_T("e.bin"), _T("f.txt")}}}));
    }
}

// An ordinary user's run into a drop box (mode 0733: writable, not readable) is refused while a
// run holds it, of this user or of another; a target where no lock can be taken at all is refused
// with its cause; and --verify, which only reads, runs on a target where no lock can exist.
TEST_F(CliRunTest, OrdinaryUsersMeetTheLockOfAWriteOnlyTarget) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    const CString dropBox = m_temp / _T("drop");
    const CString readOnly = m_temp / _T("read-only");
    MakeDirs(dropBox);
    MakeDirs(readOnly);
    ASSERT_EQ(Split(m_src, readOnly).exitCode, 0);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_src.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dropBox.c_str(), 0733), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(Join(readOnly, _T("data1")).c_str(), 0555), 0);
    const auto outcome = [](const ProcessResult& result) {
        return std::to_string(result.exited ? result.exitCode : -1) + " " + result.err + result.out;
    };
    const auto asOrdinaryUser = [&] {
        return RunUnprivileged(
            [&] {
                std::string out;
                {
                    fsvc::TargetLock ownRun;
                    out += ownRun.Acquire(dropBox) ? "" : "not held: ";
                    out += outcome(RunProcess(m_exe, {m_src, dropBox}));
                }
                out += outcome(RunProcess(m_exe, {m_src, readOnly}));
                out += outcome(RunProcess(m_exe, {_T("--verify"), readOnly}));
                return out;
            },
            m_temp.Path());
    };
    const std::string held = "2 错误: 目标文件路径正被另一个拆分使用: " + ToUtf8(dropBox) + "\n";
    // The folder opens; the lock file is what cannot be made in it.
    const std::string unusable = "2 错误: 目标文件路径无法使用: " + ToUtf8(readOnly) +
                                 ": lock file " + ToUtf8(Join(readOnly, _T(".kestrova-lock"))) +
                                 ": Permission denied\n";
    const UnprivilegedRun run = asOrdinaryUser();
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output.substr(0, run.output.find("0 Verified")), held + unusable) << run.output;
    EXPECT_NE(run.output.find("0 Verified: 1 batch folder, 1 entry listed"), std::string::npos)
        << run.output;

    // Held by this process, of another user.
    fsvc::TargetLock otherUsersRun;
    ASSERT_TRUE(otherUsersRun.Acquire(dropBox));
    const UnprivilegedRun meeting = asOrdinaryUser();
    ASSERT_TRUE(meeting.ran) << meeting.reason;
    EXPECT_EQ(meeting.output.substr(0, meeting.output.find(unusable)), "not held: " + held)
        << meeting.output;
    otherUsersRun.Release();
    ASSERT_EQ(::chmod(dropBox.c_str(), 0755), 0);
    EXPECT_TRUE(Names(dropBox).empty()) << "a refused run wrote into the target";
}

// A check whose copies all hold but whose walk of SOURCE skipped files says both: "Verified", and
// how many source files went unchecked, with exit 1; --json says "verified, skipped".
TEST_F(CliRunTest, AVerifyThatSkippedSourceFilesSaysVerifiedAndSkipped) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteFile(Join(m_src, _T("secret.txt")), "hidden");
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_src.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_out.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Join(m_src, _T("secret.txt")).c_str(), 0), 0);
    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            const ProcessResult split = RunProcess(m_exe, {m_src, m_out});
            const ProcessResult check = RunProcess(m_exe, {_T("--verify"), m_out, m_src});
            const ProcessResult json =
                RunProcess(m_exe, {_T("--verify"), _T("--json"), m_out, m_src});
            return std::to_string(split.exitCode) + "\n" + std::to_string(check.exitCode) + "\n" +
                   check.out + check.err + std::to_string(json.exitCode) + "\n" + json.out;
        },
        m_temp.Path());
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_GE(lines.size(), 5u) << run.output;
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "1");
    const std::string all = run.output;
    EXPECT_NE(all.find("\nVerified, 1 source file skipped: 1 batch folder, 1 entry listed, 1 "
                       "source file compared; 0 missing, 0 extra, 0 different, 0 unlisted, 0 "
                       "listed twice, 1 skipped, "),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"status\":\"verified, skipped\""), std::string::npos) << all;
}

}  // namespace
}  // namespace testing_support
