// Where a copy fails, kestrova-split names the path that failed and its side: the source it
// reads, the copy it makes, the batch folder (or a folder below it) the copy goes into, or the
// lock file of the target, as text and as JSON fields added to the error event. Each side's
// failure is made as a user meets it: a source the kernel cannot read, a batch folder where a file
// stands, a folder the ordinary user may not write, a folder in the lock file's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

// The "error" objects of a --json run's standard output.
std::vector<nlohmann::json> Errors(const std::string& out) {
    std::vector<nlohmann::json> errors;
    for (const std::string& line : Lines(out)) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(object.is_discarded()) << line;
        if (!object.is_discarded() && object.value("event", "") == "error") {
            errors.push_back(object);
        }
    }
    return errors;
}

// Whether reading the start of this process's memory file fails, as a source the kernel cannot
// read does; its cause, or an empty text where it reads.
std::string MemoryReadFailure() {
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char byte;
    const ssize_t n = ::read(fd, &byte, 1);
    const int error = errno;
    ::close(fd);
    return n < 0 ? std::strerror(error) : std::string();
}

// Sides that need no change of user: a source whose content cannot be read (a link to the
// process's memory file, which opens but gives an error at offset 0), a batch folder with a file
// in its place, and with --keep-folders a folder below the batch folder with a file in its place.
// The failing file's copy is one line naming the source, the side and the path that failed, and
// one error object with the same in "side" and "failed_path"; the status is 1. (A batch folder
// with a file in its place also fails its other copies and its listing.)
TEST_F(CliRunTest, ACopyFailureNamesThePathThatFailedAndItsSide) {
    struct Case {
        const char* what;
        const TCHAR* failing;          // the source file that fails, below the source
        std::vector<CString> options;  // besides --json
        const TCHAR* fileInTheWay;     // made as a file in the target before the run, or null
        const char* side;              // the text's word for the side
        const char* jsonSide;
        const TCHAR* failedPath;  // below the target; null: the source file itself
        const char* cause;        // null: whatever the system gives
    };
    const std::string memoryCause = MemoryReadFailure();
    const Case cases[] = {
        {"source unreadable",
         _T("mem"),
         {},
         nullptr,
         "source",
         "source",
         nullptr,
         memoryCause.c_str()},
        {"batch folder a file",
         _T("b.txt"),
         {},
         _T("data1"),
         "batch folder",
         "batch_folder",
         _T("data1"),
         nullptr},
        {"folder below the batch folder a file",
         _T("x/b.txt"),
         {_T("--keep-folders")},
         _T("data1/x"),
         "batch folder",
         "batch_folder",
         _T("data1/x"),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool readsMemory = CString(c.failing) == _T("mem");
        if (readsMemory && memoryCause.empty()) {
            ADD_FAILURE() << "/proc/self/mem reads here: no source that fails to read";
            continue;
        }
        std::filesystem::remove_all(FsPath(m_src));
        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_src);
        MakeDirs(m_out);
        WriteFile(Join(m_src, _T("a.txt")), "alpha");
        const CString failing = Join(m_src, c.failing);
        if (readsMemory) {
            ASSERT_EQ(::symlink("/proc/self/mem", failing.c_str()), 0);
        } else {
            WriteFile(failing, "beta");
        }
        if (c.fileInTheWay) WriteFile(Join(m_out, c.fileInTheWay), "in the way");
        const std::string failed = c.failedPath ? ToUtf8(Join(m_out, c.failedPath)) : std::string();

        std::vector<CString> text = c.options;
        const ProcessResult result = Split(m_src, m_out, text);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        // The one line about the failing file.
        const std::string prefix = "文件拆分失败: " + ToUtf8(failing) + ": ";
        std::vector<std::string> lines;
        for (const std::string& line : Lines(result.err)) {
            if (StartsWith(line, prefix)) lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << result.err;
        const std::string start =
            prefix + c.side + (failed.empty() ? std::string() : " " + failed) + ": ";
        EXPECT_TRUE(StartsWith(lines[0], start)) << lines[0] << "\nwanted: " << start;
        EXPECT_GT(lines[0].size(), start.size()) << "no cause";
        if (c.cause) {
            EXPECT_EQ(lines[0], start + c.cause);
        }

        std::filesystem::remove_all(FsPath(m_out));
        MakeDirs(m_out);
        if (c.fileInTheWay) WriteFile(Join(m_out, c.fileInTheWay), "in the way");
        std::vector<CString> json = c.options;
        json.push_back(_T("--json"));
        const ProcessResult jsonResult = Split(m_src, m_out, json);
        EXPECT_EQ(jsonResult.exitCode, 1) << jsonResult.err;
        std::vector<nlohmann::json> errors;
        for (const nlohmann::json& error : Errors(jsonResult.out)) {
            if (error.at("path") == ToUtf8(failing)) errors.push_back(error);
        }
        ASSERT_EQ(errors.size(), 1u) << jsonResult.out;
        EXPECT_EQ(errors[0].at("kind"), "copy");
        EXPECT_EQ(errors[0].at("side"), c.jsonSide);
        EXPECT_EQ(errors[0].at("failed_path"), failed.empty() ? ToUtf8(failing) : failed);
        EXPECT_FALSE(errors[0].at("cause").get<std::string>().empty());
    }
}

// The copy's side: a batch folder there already that the ordinary user may not write into. The
// source is readable; the line names the copy that could not be made.
TEST_F(CliRunTest, ACopyThatCannotBeWrittenIsNamedAsTheCopy) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    const CString batch = Join(m_out, _T("data1"));
    MakeDirs(batch);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_src.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_out.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(batch.c_str(), 0555), 0);

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            const ProcessResult result = RunProcess(m_exe, {m_src, m_out});
            return std::to_string(result.exited ? result.exitCode : -1) + "\n" + result.err;
        },
        m_temp.Path());
    ASSERT_EQ(::chmod(batch.c_str(), 0755), 0);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;

    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "文件拆分失败: " + Join(m_src, _T("a.txt")) + ": copy " +
                            Join(batch, _T("a.txt")) + ": Permission denied");
    EXPECT_TRUE(StartsWith(lines[2], "Done: 0 of 1 files copied into 1 batch folder, "))
        << lines[2];
}

// The lock file's side: a folder in the place of the target's lock file. The refusal names the
// lock file, not the target, and nothing is written.
TEST_F(CliRunTest, ALockFileThatCannotBeMadeIsNamed) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    const CString lock = Join(m_out, _T(".kestrova-lock"));
    MakeDirs(lock);

    const ProcessResult result = Split(m_src, m_out);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err, "错误: 目标文件路径无法使用: " + ToUtf8(m_out) + ": lock file " +
                              ToUtf8(lock) + ": Is a directory\n");
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T(".kestrova-lock")});
}

}  // namespace
}  // namespace testing_support
