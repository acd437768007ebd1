// kestrova-split's --exclude, --include, --max-files, --pack, --keep-folders and --limit with a
// disc, run as the real program: the plan --dry-run prints is the split that is made, folder by
// folder, and --verify with the same options holds after it, while without them it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

class CliOptionsTest : public CliRunTest {
  protected:
    // Every line of standard output that is an object of `event`.
    static std::vector<nlohmann::json> Events(const std::string& out, const std::string& event) {
        std::vector<nlohmann::json> found;
        for (const std::string& line : Lines(out)) {
            nlohmann::json object;
            try {
                object = nlohmann::json::parse(line);
            } catch (const nlohmann::json::exception& error) {
                ADD_FAILURE() << "not JSON: " << line << " (" << error.what() << ")";
                continue;
            }
            if (object.value("event", "") == event) found.push_back(object);
        }
        return found;
    }

    // Plans with `options` (--json added), splits with them, and checks that every batch folder
    // holds the files and, where `bytesAreSizes`, the bytes that the plan gave it, and that
    // --verify with the same options holds (ends with `verifyExit`). Gives the plan's summary.
    nlohmann::json PlanSplitVerify(const std::vector<CString>& options, bool bytesAreSizes,
                                   int splitExit = 0, int verifyExit = 0) {
        std::vector<CString> plan = options;
        plan.insert(plan.end(), {_T("--dry-run"), _T("--json"), m_src, m_out});
        const ProcessResult planned = Run(plan);
        EXPECT_EQ(planned.exitCode, 0) << planned.err;
        EXPECT_TRUE(Names(m_out).empty()) << "the plan wrote into the target";
        const std::vector<nlohmann::json> batches = Events(planned.out, "batch");

        std::vector<CString> split = options;
        split.insert(split.end(), {_T("--jobs"), _T("2"), m_src, m_out});
        const ProcessResult made = Run(split);
        EXPECT_EQ(made.exitCode, splitExit) << made.out << made.err;
        size_t folders = 0;
        for (const CString& name : Names(m_out)) folders += name != _T("file.txt");
        EXPECT_EQ(folders, batches.size()) << planned.out;
        for (const nlohmann::json& batch : batches) {
            const CString folder = Join(m_out, FromUtf8(batch.at("name").get<std::string>()));
            // With --keep-folders the files lie below the batch folder.
            EXPECT_EQ(FilesUnder(folder).size(), batch.at("files").get<size_t>()) << batch.dump();
            if (bytesAreSizes) {
                uint64_t bytes = 0;
                for (const CString& name : FilesUnder(folder)) {
                    bytes += std::filesystem::file_size(std::filesystem::path(Join(folder, name)));
                }
                EXPECT_EQ(bytes, batch.at("bytes").get<uint64_t>()) << batch.dump();
            }
        }

        std::vector<CString> verify = {_T("--verify")};
        verify.insert(verify.end(), options.begin(), options.end());
        verify.insert(verify.end(), {m_out, m_src});
        const ProcessResult checked = Run(verify);
        EXPECT_EQ(checked.exitCode, verifyExit) << checked.out << checked.err;
        const std::vector<nlohmann::json> summary = Events(planned.out, "summary");
        return summary.empty() ? nlohmann::json() : summary[0];
    }
};

TEST_F(CliOptionsTest, ExcludedFilesAndFoldersAreNeitherCopiedNorCountedButTold) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");
    WriteFile(Join(m_src, _T("b.tmp")), "scratch");
    WriteFile(Join(m_src, _T("cache/c.txt")), "cached");
    WriteFile(Join(m_src, _T("cache/deeper/e.txt")), "cached deeper");
    WriteFile(Join(m_src, _T("sub/keep.tmp")), "kept");
    WriteFile(Join(m_src, _T("sub/d.txt")), "delta");
    const std::vector<CString> rules = {_T("--exclude"), _T("cache/"), _T("--include=sub/keep.tmp"),
                                        _T("--exclude"), _T("*.tmp")};
    const nlohmann::json plan = PlanSplitVerify(rules, true);
    EXPECT_EQ(plan.at("files"), 3);
    EXPECT_EQ(plan.at("files_left_out"), 1);
    EXPECT_EQ(plan.at("folders_left_out"), 1);  // cache, not walked: its own folder unseen
    std::vector<CString> copied = FilesUnder(m_out);
    std::sort(copied.begin(), copied.end());
    const std::vector<CString> expected = {_T("data1/a.txt"), _T("data1/d.txt"),
                                           _T("data1/keep.tmp"), _T("file.txt")};
    EXPECT_EQ(copied, expected);

    // The first rule that matches decides: with the include after the exclude, keep.tmp is out.
    const ProcessResult reordered = Run({_T("-n"), _T("--exclude"), _T("*.tmp"), _T("--include"),
                                         _T("sub/keep.tmp"), m_src, m_out});
    EXPECT_EQ(reordered.exitCode, 0) << reordered.err;
    EXPECT_NE(reordered.out.find("\nLeft out by --exclude and --include: 2 files, 0 folders\n"),
              std::string::npos)
        << reordered.out;

    // The summaries of a split and of a check, as text and as JSON.
    const ProcessResult resumed =
        Run({_T("--resume"), _T("--json"), _T("--exclude"), _T("cache/"),
             _T("--include=sub/keep.tmp"), _T("--exclude"), _T("*.tmp"), m_src, m_out});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    const std::vector<nlohmann::json> summary = Events(resumed.out, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("files_total"), 3);
    EXPECT_EQ(summary[0].at("files_already_there"), 3);
    EXPECT_EQ(summary[0].at("files_left_out"), 1);
    EXPECT_EQ(summary[0].at("folders_left_out"), 1);
    std::vector<CString> verify = {_T("--verify")};
    verify.insert(verify.end(), rules.begin(), rules.end());
    verify.insert(verify.end(), {m_out, m_src});
    const ProcessResult checked = Run(verify);
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_TRUE(StartsWith(checked.out, "Verified: ")) << checked.out;
    EXPECT_NE(checked.out.find("\nLeft out by --exclude and --include: 1 file, 1 folder\n"),
              std::string::npos)
        << checked.out;

    verify.insert(verify.begin() + 1, _T("--json"));
    const ProcessResult checkedJson = Run(verify);
    EXPECT_EQ(checkedJson.exitCode, 0) << checkedJson.out;
    const std::vector<nlohmann::json> checkSummary = Events(checkedJson.out, "summary");
    ASSERT_EQ(checkSummary.size(), 1u) << checkedJson.out;
    EXPECT_EQ(checkSummary[0].at("source_files"), 3);
    EXPECT_EQ(checkSummary[0].at("files_left_out"), 1);
    EXPECT_EQ(checkSummary[0].at("folders_left_out"), 1);

    // file.txt does not keep the rules: a check without them finds the source files left out.
    const ProcessResult unchecked = Run({_T("--verify"), m_out, m_src});
    EXPECT_EQ(unchecked.exitCode, 1) << unchecked.out;
    EXPECT_EQ(unchecked.out.find("Left out"), std::string::npos) << unchecked.out;
}

TEST_F(CliOptionsTest, MaxFilesClosesAFolderAfterNFilesTheLastOneToo) {
    for (int i = 0; i < 7; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i) + _T(".bin")), 100, i);
    }
    const nlohmann::json plan = PlanSplitVerify({_T("--max-files"), _T("3")}, true);
    EXPECT_EQ(plan.at("batch_folders"), 3);
    EXPECT_EQ(Names(Join(m_out, _T("data1"))).size(), 3u);
    EXPECT_EQ(Names(Join(m_out, _T("data2"))).size(), 3u);
    EXPECT_EQ(Names(Join(m_out, _T("data3"))).size(), 1u);
    // A resumed run with the same cap finds everything there; a check without it does not hold.
    const ProcessResult resumed =
        Run({_T("--resume"), _T("--max-files=3"), _T("--link"), m_src, m_out});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("7 already there"), std::string::npos) << resumed.err;
    const ProcessResult unchecked = Run({_T("--verify"), m_out, m_src});
    EXPECT_EQ(unchecked.exitCode, 1) << unchecked.out;
}

TEST_F(CliOptionsTest, PackTakesFewerFoldersThanListOrderAndVerifyNeedsItAgain) {
    // In list order: 600 | 600 300 | 300 400 | 500 100 | 700 200, five folders of 1000 bytes;
    // first-fit decreasing fills three folders to the byte and needs four.
    const int sizes[] = {600, 600, 300, 300, 400, 500, 100, 700, 200};
    for (int i = 0; i < 9; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i) + _T(".bin")), sizes[i], i);
    }
    const ProcessResult listOrder = Run({_T("--dry-run"), _T("--limit=1000"), m_src, m_out});
    EXPECT_EQ(listOrder.exitCode, 0) << listOrder.err;
    EXPECT_EQ(listOrder.out.find("Packed"), std::string::npos) << listOrder.out;
    const ProcessResult text =
        Run({_T("--dry-run"), _T("--pack"), _T("--limit=1000"), m_src, m_out});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Packed: 4 batch folders where list order takes 5, 1 saved"),
              std::string::npos)
        << text.out;

    const nlohmann::json plan = PlanSplitVerify({_T("--pack"), _T("--limit"), _T("1000")}, true);
    EXPECT_EQ(plan.at("batch_folders"), 4);
    EXPECT_EQ(plan.at("list_order_folders"), 5);
    EXPECT_EQ(plan.at("folders_saved"), 1);
    // The saving is the summary's last key, after every key a plan without --pack has.
    const ProcessResult json =
        Run({_T("--dry-run"), _T("--json"), _T("--pack"), _T("--limit=1000"), m_src, m_out});
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"too_large\":0,\"list_order_folders\":5,\"folders_saved\":1}"),
              std::string::npos)
        << lines.back();
    for (const CString& folder : Names(m_out)) {
        if (folder == _T("file.txt")) continue;
        uint64_t bytes = 0;
        const std::vector<CString> files = Names(Join(m_out, folder));
        for (const CString& name : files) {
            bytes +=
                std::filesystem::file_size(std::filesystem::path(Join(Join(m_out, folder), name)));
        }
        if (files.size() > 1) {
            EXPECT_LE(bytes, 1000u) << ToUtf8(folder);
        }
    }
    // A resumed run with --pack finds everything there; a check without it does not hold.
    const ProcessResult resumed =
        Run({_T("--resume"), _T("--pack"), _T("--limit=1000"), m_src, m_out});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("9 already there"), std::string::npos) << resumed.err;
    const ProcessResult unchecked = Run({_T("--verify"), _T("--limit=1000"), m_out, m_src});
    EXPECT_EQ(unchecked.exitCode, 1) << unchecked.out;
}

// List order lets its last file take the last folder past the limit; packing never does, so three
// files over half the limit take three folders packed and two in list order.
TEST_F(CliOptionsTest, PackKeepsEveryFolderOfTwoFilesWithinTheLimit) {
    for (int i = 0; i < 3; ++i) {
        WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i) + _T(".bin")), 600, i);
    }
    const ProcessResult text =
        Run({_T("--dry-run"), _T("--pack"), _T("--limit=1000"), m_src, m_out});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Packed: 3 batch folders where list order takes 2, 1 more"),
              std::string::npos)
        << text.out;
    const nlohmann::json plan = PlanSplitVerify({_T("--pack"), _T("--limit=1000")}, true);
    EXPECT_EQ(plan.at("batch_folders"), 3);
    EXPECT_EQ(plan.at("folders_saved"), 0);
}

TEST_F(CliOptionsTest, ADiscLimitCountsSectorsAndLeavesOutAFileLargerThanTheDisc) {
    WriteFile(Join(m_src, _T("a.txt")), "alpha");       // 1 sector + 2 for its entries
    WriteSizedFile(Join(m_src, _T("b.bin")), 2049, 1);  // 2 sectors + 2
    // A sparse file one byte past a CD's 737,280,000 bytes takes no room here.
    const CString huge = Join(m_src, _T("huge.iso"));
    std::ofstream(std::filesystem::path(huge)).close();
    std::filesystem::resize_file(std::filesystem::path(huge), 737280001);

    const ProcessResult text = Run({_T("--dry-run"), _T("--limit"), _T("CD"), m_src, m_out});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_GE(lines.size(), 3u) << text.out;
    EXPECT_EQ(lines[0], "data1  2 files  14.0 KiB (14336 bytes)");
    EXPECT_EQ(lines[1], "Larger than the disc (not copied):");
    EXPECT_EQ(lines[2], "  " + ToUtf8(huge) + "  703.1 MiB");

    // The file left out has no copy anywhere: the check says so and fails.
    const nlohmann::json plan = PlanSplitVerify({_T("--limit"), _T("cd")}, false, 1, 1);
    EXPECT_EQ(plan.at("too_large"), 1);
    EXPECT_EQ(plan.at("limit"), 737280000 - 512 * 2048);
    const ProcessResult json = Run({_T("--json"), _T("--limit=Cd"), _T("--resume"), m_src, m_out});
    EXPECT_EQ(json.exitCode, 1);
    const std::vector<nlohmann::json> errors = Events(json.out, "error");
    ASSERT_EQ(errors.size(), 1u) << json.out;
    EXPECT_EQ(errors[0].at("kind"), "copy");
    EXPECT_EQ(errors[0].at("path"), ToUtf8(huge));
    EXPECT_EQ(errors[0].at("cause"), "larger than the disc");
    std::vector<CString> copied = FilesUnder(m_out);
    std::sort(copied.begin(), copied.end());
    const std::vector<CString> expected = {_T("data1/a.txt"), _T("data1/b.bin"), _T("file.txt")};
    EXPECT_EQ(copied, expected);

    // Every copy made holds, but the check never calls the split whole while a file has no copy
    // anywhere: a line of its own names it and why, and the status is 1.
    const ProcessResult verify = Run({_T("--verify"), _T("--limit"), _T("cd"), m_out, m_src});
    EXPECT_EQ(verify.exitCode, 1) << verify.err;
    const std::vector<std::string> said = Lines(verify.out);
    ASSERT_EQ(said.size(), 2u) << verify.out;
    EXPECT_EQ(said[0], "not copied: " + ToUtf8(huge) + ": larger than the disc");
    EXPECT_TRUE(StartsWith(said[1],
                           "Differs: 1 batch folder, 2 entries listed, 2 source files compared; 0 "
                           "missing, 0 extra, 0 different, 0 unlisted, 0 listed twice, 0 skipped, "
                           "1 not copied, "))
        << said[1];
    const ProcessResult verifyJson =
        Run({_T("--verify"), _T("--json"), _T("--limit"), _T("cd"), m_out, m_src});
    EXPECT_EQ(verifyJson.exitCode, 1) << verifyJson.err;
    const std::vector<nlohmann::json> problems = Events(verifyJson.out, "problem");
    ASSERT_EQ(problems.size(), 1u) << verifyJson.out;
    EXPECT_EQ(problems[0].at("kind"), "not copied");
    EXPECT_EQ(problems[0].at("path"), ToUtf8(huge));
    EXPECT_EQ(problems[0].at("cause"), "larger than the disc");
    const std::vector<nlohmann::json> summary = Events(verifyJson.out, "summary");
    ASSERT_EQ(summary.size(), 1u) << verifyJson.out;
    EXPECT_EQ(summary[0].at("status"), "differs");
    EXPECT_EQ(summary[0].at("not_copied"), 1);
    EXPECT_EQ(summary[0].at("exit_code"), 1);
}

// Each copy lies below its batch folder under its path from SOURCE, so that two files of one name
// in different folders keep their names; the same options plan, split, resume and verify alike.
TEST_F(CliOptionsTest, KeepFoldersKeepsEachCopysPathBelowItsBatchFolder) {
    WriteSizedFile(Join(m_src, _T("2024/June/IMG_1.jpg")), 600, 1);
    WriteSizedFile(Join(m_src, _T("2024/July/IMG_1.jpg")), 600, 2);
    WriteSizedFile(Join(m_src, _T("2024/July/deep/er/note.txt")), 100, 3);
    WriteSizedFile(Join(m_src, _T("top.txt")), 300, 4);
    MakeDirs(Join(m_src, _T("empty")));
    const nlohmann::json plan = PlanSplitVerify({_T("--keep-folders"), _T("--limit=1000")}, true);
    EXPECT_EQ(plan.at("batch_folders"), 2);
    EXPECT_EQ(plan.at("files"), 4);
    // Folders walk before the files beside them: July's two files fill data1 with 700 bytes, and
    // June's picture opens data2.
    const std::vector<CString> expected = {
        _T("data1/2024/July/IMG_1.jpg"), _T("data1/2024/July/deep/er/note.txt"),
        _T("data2/2024/June/IMG_1.jpg"), _T("data2/top.txt"), _T("file.txt")};
    EXPECT_EQ(FilesUnder(m_out), expected);
    // file.txt lists each batch folder's own entries, its top folder among them.
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest(
                  {{_T("data1"), {_T("2024")}}, {_T("data2"), {_T("2024"), _T("top.txt")}}}));

    const ProcessResult resumed =
        Run({_T("--resume"), _T("--keep-folders"), _T("--limit=1000"), m_src, m_out});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("4 already there"), std::string::npos) << resumed.err;

    // A file added below a batch folder and a copy gone from there are told by their paths.
    WriteFile(Join(m_out, _T("data1/2024/July/deep/stray.txt")), "stray");
    std::filesystem::remove(FsPath(Join(m_out, _T("data2/2024/June/IMG_1.jpg"))));
    const ProcessResult checked =
        Run({_T("--verify"), _T("--keep-folders"), _T("--limit=1000"), m_out, m_src});
    EXPECT_EQ(checked.exitCode, 1) << checked.out << checked.err;
    EXPECT_NE(
        checked.out.find("extra: " + ToUtf8(Join(m_out, _T("data1/2024/July/deep/stray.txt")))),
        std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("missing: " + ToUtf8(Join(m_out, _T("data2/2024/June/IMG_1.jpg")))),
              std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("1 missing, 1 extra, 0 different"), std::string::npos)
        << checked.out;
}

// A folder's name gets the mends a file's gets: CR and LF become "_", and a name that a file or
// another folder of the batch folder has already takes a clash name, so that nothing mixes.
TEST_F(CliOptionsTest, KeepFoldersMendsFolderNamesAsFileNames) {
    if (kPathSeparator == _T('\\')) GTEST_SKIP() << "Windows names hold no CR or LF";
    WriteFile(Join(m_src, _T("a\nb/f.txt")), "in the folder");
    WriteFile(Join(m_src, _T("a\rb/f.txt")), "in the other folder");
    WriteFile(Join(m_src, _T("a_b")), "a file");
    PlanSplitVerify({_T("--keep-folders")}, true);
    // In list order: the folder "a\nb", the folder "a\rb", the file "a_b".
    const std::map<CString, std::string> expected = {
        {_T("data1/a_b/f.txt"), "in the folder"},
        {_T("data1/a_b (2)/f.txt"), "in the other folder"},
        {_T("data1/a_b (3)"), "a file"},
        {_T("file.txt"), ReadFile(Join(m_out, _T("file.txt")))}};
    EXPECT_EQ(ContentsUnder(m_out), expected);
    const ProcessResult plan = Run({_T("--dry-run"), _T("--keep-folders"), m_src, m_out});
    for (const char* line : {"a\\nb/f.txt -> data1/a_b/f.txt", "a\\rb/f.txt -> data1/a_b (2)/f.txt",
                             "a_b -> data1/a_b (3)"}) {
        EXPECT_NE(plan.out.find(line), std::string::npos) << line << "\n" << plan.out;
    }
}

// A link placed where a kept folder goes is never written through: the copies meant for it fail
// with their cause and the folder it leads to stays empty; a temporary file an earlier run left
// in a kept folder is removed, and a source file that lies in a kept folder of the target (a
// target inside SOURCE, split again) is never replaced.
TEST_F(CliOptionsTest, KeepFoldersEntersNoLinkAndReplacesNoSource) {
    WriteFile(Join(m_src, _T("2024/June/IMG_1.jpg")), "june");
    WriteFile(Join(m_src, _T("2025/a.txt")), "a");
    MakeDirs(Join(m_out, _T("data1")));
    const std::string noLinks = LinksUnavailable();
    const CString outside = m_temp / _T("outside");
    MakeDirs(outside);
    if (noLinks.empty()) MakeFolderLink(outside, Join(m_out, _T("data1/2024")));
    const CString leftover = Join(m_out, _T("data1/2025/.kestrova-999-0.tmp"));
    WriteFile(leftover, "left by a killed run");
    const ProcessResult made = Run({_T("--keep-folders"), m_src, m_out});
    EXPECT_FALSE(Exists(leftover));
    EXPECT_EQ(ReadFile(Join(m_out, _T("data1/2025/a.txt"))), "a");
    if (noLinks.empty()) {
        EXPECT_EQ(made.exitCode, 1) << made.out << made.err;
        EXPECT_TRUE(Names(outside).empty());
        EXPECT_NE(made.err.find(ToUtf8(Join(m_src, _T("2024/June/IMG_1.jpg")))), std::string::npos)
            << made.err;
    }

    // SOURCE holds the target: its batch folders are the run's own output, left out of the walk,
    // so the copy of 2025/a.txt takes its place again; a source file the user keeps in the target
    // (outside the batch folders) is collected and never replaced.
    const CString inner = Join(m_src, _T("out"));
    WriteFile(Join(inner, _T("data1/2025/a.txt")), "the earlier copy");
    WriteFile(Join(inner, _T("notes/a.txt")), "the user's");
    const ProcessResult again = Run({_T("--keep-folders"), _T("--limit=1000"), m_src, inner});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(ReadFile(Join(inner, _T("data1/2025/a.txt"))), "a");
    EXPECT_FALSE(Exists(Join(inner, _T("data1/2025/a (2).txt"))));
    EXPECT_EQ(ReadFile(Join(inner, _T("notes/a.txt"))), "the user's");
    if (!noLinks.empty()) GTEST_SKIP() << noLinks;
}

// A target inside SOURCE, or SOURCE itself, is split again and again as it was split first: the
// walk leaves out the target's batch folders and file.txt, the run's own output, so re-runs
// converge instead of copying their own copies.
TEST_F(CliOptionsTest, ReRunsIntoATargetInsideTheSourceConverge) {
    struct Case {
        const char* what;
        const TCHAR* target;  // relative to the source; empty: the source itself
        std::vector<CString> options;
    };
    const std::vector<Case> cases = {
        {"target inside the source", _T("out"), {_T("--limit=2048")}},
        {"target inside the source, --keep-folders",
         _T("out"),
         {_T("--limit=2048"), _T("--keep-folders")}},
        {"target inside the source, --resume", _T("out"), {_T("--limit=2048"), _T("--resume")}},
        {"target is the source", _T(""), {_T("--limit=2048")}},
        {"target is the source, --keep-folders",
         _T(""),
         {_T("--limit=2048"), _T("--keep-folders")}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString source = m_temp / (_T("case") + ToDecimal(++index));
        for (const TCHAR* name : {_T("a.txt"), _T("b/a.txt"), _T("b/c/d.txt")}) {
            WriteFile(Join(source, name), std::string(1500, 'x') + ToUtf8(name));
        }
        const CString target = *c.target ? Join(source, c.target) : source;
        MakeDirs(target);
        std::map<CString, std::string> first;
        for (int run = 1; run <= 3; ++run) {
            const ProcessResult result = Split(source, target, c.options);
            ASSERT_EQ(result.exitCode, 0) << "run " << run << ": " << result.out << result.err;
            if (run == 1) {
                first = ContentsUnder(target);
                EXPECT_EQ(first.count(_T("data2/d.txt")) + first.count(_T("data2/b/c/d.txt")), 1u);
            }
        }
        EXPECT_EQ(ContentsUnder(target), first);
    }
}

TEST_F(CliOptionsTest, HelpTellsTheNewOptionsAndThatVerifyNeedsThemAgain) {
    const ProcessResult help = Run({_T("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text :
         {"--exclude PATTERN", "--include PATTERN", "--max-files N", "cd, dvd, dvd-dl, bd or bd-dl",
          "the first --exclude or --include whose PATTERN", "a path none matches is taken",
          "--pack", "--keep-folders each copy keeps its folders below SOURCE",
          "--max-files, --pack, --keep-folders, --exclude\nor --include: give --verify and "
          "--resume the ones the split was made with"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace testing_support
