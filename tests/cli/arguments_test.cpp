// kestrova-split's arguments and the checks of its two folders, run as the real program: the
// usage text, the version, and the refusals (a missing folder, a file in a folder's place, a
// target another run holds) that leave both folders untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "split/split_job.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// Only the opening words are matched, so the rest of the usage text can change freely. The same
// text is looked for in two places: at the very start of standard output for --help, and anywhere
// in standard error when the number of folders is wrong.
const char kUsageStart[] = "Usage: kestrova-split [OPTIONS] SOURCE TARGET";

// GoogleTest builds a new fixture for each TEST_F, so the tests do not share a temporary folder.
// The rows of the big table do share one, since they run inside a single test, and a row that
// changed a folder would spoil the rows after it.
class CliArgumentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_exe = SplitExecutable();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // to start a program with an empty path.
        ASSERT_FALSE(m_exe.empty()) << "KESTROVA_SPLIT_EXE is not set";
        // The dry-run rows depend on these five bytes: they expect "5 B (5 bytes)" under a limit
        // of 1K, and 6144 bytes for the same file under --limit DVD-DL. A change to the name or
        // the text must be carried into those rows and into the check of the source's names.
        WriteFile(Join(m_src, _T("a.txt")), "alpha");
        MakeDirs(m_out);
        // An empty text from PipesUnavailable means that pipes can be made here. The rows with
        // needsPipe set ask the same function, so they are skipped just where this pipe was not
        // made.
        if (PipesUnavailable().empty()) MakeNamedPipe(m_pipe);
        WriteFile(m_file, "single");
    }

    // Replaces the placeholders $SRC, $OUT, $MISSING, $PIPE and $FILE with this test's paths.
    CString Expand(const std::string& argument) const {
        // The whole argument must equal the placeholder. Something like "$SRC/sub" would fall
        // through to the last line and reach the program as literal text.
        if (argument == "$SRC") return m_src;
        if (argument == "$OUT") return m_out;
        if (argument == "$MISSING") return m_missing;
        if (argument == "$PIPE") return m_pipe;
        if (argument == "$FILE") return m_file;
        // The parent of both $SRC and $OUT, which gives the row where the target to verify lies
        // inside its source. ExpandAll does not know this name, so an expected message cannot use
        // it.
        if (argument == "$TEMP") return m_temp.Path();
        // An empty argument ends here and stays in the list as an argument of its own, which is
        // how the rows "empty source" and "empty target" still give the program two folders.
        return FromUtf8(argument);
    }

    // `text` with every placeholder in it replaced, in UTF-8 as the program writes its messages.
    std::string ExpandAll(std::string text) const {
        for (const char* name : {"$SRC", "$OUT", "$MISSING", "$PIPE", "$FILE"}) {
            const std::string path = ToUtf8(Expand(name));
            // The search goes on after the path just put in, not at its start. If a path itself
            // held the text of the placeholder, starting again from the same place would replace
            // it over and over and never end.
            for (size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + path.size())) {
                text.replace(at, std::strlen(name), path);
            }
        }
        return text;
    }

    // Must stay declared before the paths below: members are initialised in the order of their
    // declaration, and each of those paths is built from this folder.
    TempDir m_temp;
    CString m_exe;
    CString m_src = m_temp / _T("src");
    CString m_out = m_temp / _T("out");
    // Never created by the fixture. The table checks after each row that the program did not
    // create it either, for instance by making a missing target by itself.
    CString m_missing = m_temp / _T("missing");
    CString m_pipe = m_temp / _T("pipe");
    CString m_file = m_temp / _T("single.txt");
};

// One run of the program and what it must give. Rows are filled in by position, so a new field
// belongs at the end with a default value, as the last two have; otherwise the existing rows would
// shift or need rewriting.
struct ArgumentCase {
    const char* what;
    // May hold placeholders, which Expand turns into paths just before the run, as the fixture's
    // paths differ from test to test.
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // what standard output holds (all of it when outExact)
    // When false, `out` only has to be the beginning of standard output, which suits the plans and
    // the JSON events, where more text follows.
    bool outExact;
    std::string errHas;  // empty: standard error stays empty
    // Compared as it stands, without replacing placeholders, and empty means no check. Rows use it
    // to show that one folder's message came without the other's: with both folders missing, the
    // source is named and the target's message must be absent.
    std::string errHasNot;
    bool needsPipe = false;   // runs where folders hold named pipes (not on Windows)
    bool holdTarget = false;  // the test holds $OUT as another run would, while the program runs
};

// The usage text tells the thread counts the run takes: the most --jobs allows and the most the
// default uses, and --jobs takes exactly up to the first.
TEST_F(CliArgumentsTest, UsageTellsTheThreadCountsTheRunTakes) {
    ProcessResult result = ChildProcess(m_exe, {_T("--help")}).Wait();
    EXPECT_EQ(result.exitCode, 0);
    // The numbers come from the constants in split_job.h, so changing a limit there without the
    // usage text following makes this fail.
    for (const std::string& said :
         {"copy on N threads (1 to " + std::to_string(kMostCopyThreads) + "), each",
          "default: the cores, at most " + std::to_string(kMaxCopyThreads) + ", and 1"}) {
        EXPECT_NE(result.out.find(said), std::string::npos) << said << "\n" << result.out;
    }
    // The upper edge from the accepted side: exactly kMostCopyThreads must pass. The table's row
    // "jobs past the most" tries one more than that and expects a refusal, so together they pin
    // the limit.
    result = ChildProcess(m_exe, {_T("--dry-run"), _T("--jobs"),
                                  FromUtf8(std::to_string(kMostCopyThreads)), m_src, m_out})
                 .Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Every row that expects status 0 asks for help, the version or a dry run, because the checks
// after each run demand an empty target. A row that really split the source would fail them.
TEST_F(CliArgumentsTest, RefusesBadArgumentsAndFoldersWithoutTouchingTheTarget) {
    // Limits are tried on both sides where it matters: --max-files 18446744073709551615 (2^64 - 1)
    // is accepted and 18446744073709551616 is refused. The --verify rows that end in "file.txt is
    // missing or unreadable" show that their options were accepted, since the run got as far as
    // looking into the empty target.
    const std::vector<ArgumentCase> cases = {
        {"no arguments", {}, 2, "", true, kUsageStart, ""},
        {"one argument", {"$SRC"}, 2, "", true, kUsageStart, ""},
        {"three arguments", {"$SRC", "$OUT", "$OUT"}, 2, "", true, kUsageStart, ""},
        {"help", {"--help"}, 0, kUsageStart, false, "", ""},
        {"version", {"--version"}, 0, "kestrova-split 1.2.0\n", true, "", ""},
        {"empty source", {"", "$OUT"}, 2, "", true, "源文件路径不存在", "目标文件路径不存在"},
        {"missing source",
         {"$MISSING", "$OUT"},
         2,
         "",
         true,
         "源文件路径不存在",
         "目标文件路径不存在"},
        {"source is a pipe",
         {"$PIPE", "$OUT"},
         2,
         "",
         true,
         "源文件路径不存在",
         "目标文件路径不存在",
         true},
        {"both missing: only the source is reported",
         {"$MISSING", "$MISSING"},
         2,
         "",
         true,
         "源文件路径不存在",
         "目标文件路径不存在"},
        {"empty target", {"$SRC", ""}, 2, "", true, "目标文件路径不存在", "源文件路径不存在"},
        {"missing target",
         {"$SRC", "$MISSING"},
         2,
         "",
         true,
         "目标文件路径不存在",
         "源文件路径不存在"},
        {"target is a pipe",
         {"$SRC", "$PIPE"},
         2,
         "",
         true,
         "目标文件路径不存在",
         "源文件路径不存在",
         true},
        {"source is a file",
         {"$FILE", "$OUT"},
         2,
         "",
         true,
         "错误: 源文件路径不是文件夹: $FILE\n",
         "不存在"},
        {"target is a file",
         {"$SRC", "$FILE"},
         2,
         "",
         true,
         "错误: 目标文件路径不是文件夹: $FILE\n",
         "不存在"},
        {"both files: only the source is reported",
         {"$FILE", "$FILE"},
         2,
         "",
         true,
         "源文件路径不是文件夹",
         "目标文件路径"},
        {"jobs without a number", {"$SRC", "$OUT", "--jobs"}, 2, "", true, "--jobs takes", ""},
        {"jobs zero", {"--jobs", "0", "$SRC", "$OUT"}, 2, "", true, "--jobs takes", ""},
        {"jobs past the most",
         {"--jobs", std::to_string(kMostCopyThreads + 1), "$SRC", "$OUT"},
         2,
         "",
         true,
         "错误: --jobs takes a number of threads from 1 to " + std::to_string(kMostCopyThreads) +
             "\n",
         ""},
        {"jobs far past the most",
         {"--jobs", "99999999999999999999", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--jobs takes",
         ""},
        {"jobs not a number", {"--jobs", "2x", "$SRC", "$OUT"}, 2, "", true, "--jobs takes", ""},
        {"jobs negative", {"--jobs", "-1", "$SRC", "$OUT"}, 2, "", true, "--jobs takes", ""},
        {"jobs with one folder", {"--jobs", "2", "$SRC"}, 2, "", true, kUsageStart, ""},
        {"an unknown option",
         {"--bogus", "$SRC", "$OUT"},
         2,
         "",
         true,
         "错误: unknown option --bogus; kestrova-split --help lists the options\n",
         ""},
        {"an unknown short option", {"$SRC", "-x", "$OUT"}, 2, "", true, "unknown option -x", ""},
        {"a value for an option that takes none",
         {"--resume=yes", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--resume takes no value",
         ""},
        {"limit without a size", {"$SRC", "$OUT", "--limit"}, 2, "", true, "--limit takes", ""},
        {"limit zero", {"--limit", "0", "$SRC", "$OUT"}, 2, "", true, "--limit takes", ""},
        {"limit negative", {"--limit", "-5M", "$SRC", "$OUT"}, 2, "", true, "--limit takes", ""},
        {"limit unparsable", {"--limit=5 MB", "$SRC", "$OUT"}, 2, "", true, "--limit takes", ""},
        {"limit past 2^64",
         {"--limit", "99999999999999999999", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--limit takes",
         ""},
        {"limit a disc no one makes",
         {"--limit", "floppy", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--limit takes a size above 0 in bytes, or with K, M or G (25M is 26214400 bytes), or a "
         "disc: cd, dvd, dvd-dl, bd, bd-dl\n",
         ""},
        {"limit a disc with a size after it",
         {"--limit=dvd2", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--limit takes",
         ""},
        {"a disc, then a size: the last limit counts",
         {"-n", "--limit", "bd", "--limit", "1K", "$SRC", "$OUT"},
         0,
         "data1  1 file  5 B (5 bytes)\n",
         false,
         "",
         ""},
        {"a disc in capitals",
         {"-n", "--limit", "DVD-DL", "$SRC", "$OUT"},
         0,
         "data1  1 file  6.0 KiB (6144 bytes)\n",
         false,
         "",
         ""},
        {"max-files without a number",
         {"$SRC", "$OUT", "--max-files"},
         2,
         "",
         true,
         "--max-files takes a whole number of files above 0",
         ""},
        {"max-files zero",
         {"--max-files", "0", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--max-files takes",
         ""},
        {"max-files negative",
         {"--max-files=-3", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--max-files takes",
         ""},
        {"max-files with a suffix",
         {"--max-files", "2K", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--max-files takes",
         ""},
        {"max-files past 2^64",
         {"--max-files", "18446744073709551616", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--max-files takes",
         ""},
        {"max-files at 2^64 - 1",
         {"-n", "--max-files", "18446744073709551615", "$SRC", "$OUT"},
         0,
         "data1  1 file",
         false,
         "",
         ""},
        {"exclude without a pattern",
         {"$SRC", "$OUT", "--exclude"},
         2,
         "",
         true,
         "--exclude takes a pattern",
         ""},
        {"include without a pattern",
         {"$SRC", "$OUT", "--include"},
         2,
         "",
         true,
         "--include takes a pattern",
         ""},
        {"exclude with an unclosed set: the pattern and why",
         {"--exclude", "*.[ab", "$SRC", "$OUT"},
         2,
         "",
         true,
         "错误: --exclude *.[ab: ",
         ""},
        {"include with a range that goes backwards",
         {"--include=[z-a]", "$SRC", "$OUT"},
         2,
         "",
         true,
         "错误: --include [z-a]: ",
         ""},
        {"a bad pattern is refused before the folders are looked at",
         {"--exclude", "[", "$MISSING", "$OUT"},
         2,
         "",
         true,
         "--exclude [: ",
         "不存在"},
        {"exclude leaves out the only file",
         {"-n", "--exclude", "*.txt", "$SRC", "$OUT"},
         0,
         "data1  0 files  0 B (0 bytes)\n",
         false,
         "",
         ""},
        {"include first takes it back",
         {"-n", "--include", "a.txt", "--exclude", "*", "$SRC", "$OUT"},
         0,
         "data1  1 file  5 B (5 bytes)\n",
         false,
         "",
         ""},
        {"verify takes the new options",
         {"--verify", "--max-files", "2", "--exclude", "x", "--limit", "cd", "$OUT"},
         2,
         "",
         true,
         "file.txt is missing or unreadable",
         ""},
        {"verify with resume and the new options",
         {"--verify", "--resume", "--max-files", "2", "$OUT"},
         2,
         "",
         true,
         "--verify checks a split",
         ""},
        {"the new options with the others",
         {"--json", "-n", "--jobs", "2", "--link", "--resume", "--max-files", "1", "--exclude",
          "nothing", "--include", "*", "--limit", "bd-dl", "$SRC", "$OUT"},
         0,
         "{\"event\":",
         false,
         "",
         ""},
        {"pack takes no value",
         {"--pack=yes", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--pack takes no value",
         ""},
        {"pack with dry-run plans",
         {"-n", "--pack", "$SRC", "$OUT"},
         0,
         "data1  1 file",
         false,
         "",
         ""},
        {"verify takes pack",
         {"--verify", "--pack", "--max-files", "2", "$OUT"},
         2,
         "",
         true,
         "file.txt is missing or unreadable",
         ""},
        {"pack with the others",
         {"--json", "-n", "--pack", "--jobs", "2", "--resume", "--max-files", "1", "--limit", "cd",
          "$SRC", "$OUT"},
         0,
         "{\"event\":",
         false,
         "",
         ""},
        {"keep-folders takes no value",
         {"--keep-folders=1", "$SRC", "$OUT"},
         2,
         "",
         true,
         "--keep-folders takes no value",
         ""},
        {"keep-folders with dry-run plans",
         {"-n", "--keep-folders", "$SRC", "$OUT"},
         0,
         "data1  1 file",
         false,
         "",
         ""},
        {"verify takes keep-folders",
         {"--verify", "--keep-folders", "--pack", "$OUT", "$SRC"},
         2,
         "",
         true,
         "file.txt is missing or unreadable",
         ""},
        {"keep-folders with the others",
         {"--json", "-n", "--keep-folders", "--pack", "--jobs", "2", "--link", "--resume",
          "--max-files", "1", "--exclude", "nothing", "--limit", "dvd", "$SRC", "$OUT"},
         0,
         "{\"event\":",
         false,
         "",
         ""},
        {"verify with dry-run",
         {"--verify", "--dry-run", "$OUT"},
         2,
         "",
         true,
         "--verify checks a split",
         ""},
        {"verify with link",
         {"--verify", "--link", "$OUT", "$SRC"},
         2,
         "",
         true,
         "--verify checks a split",
         ""},
        {"verify without a folder", {"--verify"}, 2, "", true, kUsageStart, ""},
        {"verify with three folders",
         {"--verify", "$OUT", "$SRC", "$SRC"},
         2,
         "",
         true,
         kUsageStart,
         ""},
        {"verify of a missing target",
         {"--verify", "$MISSING"},
         2,
         "",
         true,
         "目标文件路径不存在",
         ""},
        {"verify of a target inside its source",
         {"--verify", "$OUT", "$TEMP"},
         2,
         "",
         true,
         "do not lie in each other",
         ""},
        {"verify without file.txt",
         {"--verify", "$OUT"},
         2,
         "",
         true,
         "file.txt is missing or unreadable",
         ""},
        {"dry-run of a missing source",
         {"-n", "$MISSING", "$OUT"},
         2,
         "",
         true,
         "源文件路径不存在",
         ""},
        {"options end at --, so -- itself is no folder",
         {"--", "--", "$OUT"},
         2,
         "",
         true,
         "源文件路径不存在: --",
         ""},
        {"target held by another run",
         {"$SRC", "$OUT"},
         2,
         "",
         true,
         "错误: 目标文件路径正被另一个拆分使用: $OUT\n",
         "Done: ",
         false,
         true},
    };
    for (const ArgumentCase& c : cases) {
        // RowRunsHere is asked only for pipe rows, so the others run on every system.
        if (c.needsPipe && !RowRunsHere(c.what, PipesUnavailable())) continue;
        // All rows share the checks below, so a failure would not tell which row it came from
        // without this trace.
        SCOPED_TRACE(c.what);
        std::vector<CString> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(Expand(argument));
        fsvc::TargetLock otherRun;
        if (c.holdTarget) {
            // Has to succeed before the program starts. The row passes plain $SRC and $OUT, so
            // with no lock in the way nothing in its arguments would be refused and the run could
            // copy into the target.
            ASSERT_TRUE(otherRun.Acquire(m_out));
        }
        ChildProcess child(m_exe, arguments);
        ASSERT_TRUE(child.Started()) << child.StartError();
        // The limit turns a program that hangs into a failed row with timedOut set, instead of a
        // test that never ends.
        const ProcessResult result = child.Wait(60);
        // Called for every row, also where nothing was acquired. It comes after the program has
        // ended, so the lock is held for the whole run, and before the target's names are read, as
        // a lock file still there would count as a change.
        otherRun.Release();

        // The exit code means something only if the program ended by itself, so this stops the
        // test before the code is compared.
        ASSERT_TRUE(result.exited)
            << "timed out: " << result.timedOut << ", signal: " << result.killedBySignal;
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.outExact) {
            EXPECT_EQ(result.out, c.out);
        } else {
            // Searching backwards from position 0 can match only at position 0, so this asks
            // whether the output starts with `out`.
            EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        }
        if (c.errHas.empty()) {
            // Successful rows must be silent on standard error, so a stray warning in a dry run
            // fails here.
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(ExpandAll(c.errHas)), std::string::npos) << result.err;
        }
        // An empty text is found at position 0 of any string, so without this condition every row
        // that leaves the field empty would fail.
        if (!c.errHasNot.empty()) {
            EXPECT_EQ(result.err.find(c.errHasNot), std::string::npos) << result.err;
        }
        // From here on the checks apply to every row, whatever its status: the target is still
        // empty, the missing path still missing, the source holds just its one file, and the plain
        // file given as a folder keeps its content.
        EXPECT_TRUE(Names(m_out).empty()) << "the target was changed";
        EXPECT_FALSE(Exists(m_missing));
        EXPECT_EQ(Names(m_src), std::vector<CString>{_T("a.txt")});
        EXPECT_EQ(ReadFile(m_file), "single");
    }
}

}  // namespace
}  // namespace testing_support
