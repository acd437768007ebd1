// kestrova-split's ways besides a plain split, run as the real program: the plan (--dry-run), the
// check (--verify), --resume, --link and --json, whose every line a JSON parser reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// Every line of standard output parsed as one JSON object.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    // A line that does not parse fails the test but does not end the loop, so the caller still
    // gets the other objects and its own checks can add to the report.
    std::vector<nlohmann::json> objects;
    for (const std::string& line : Lines(out)) {
        try {
            objects.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << "not JSON: " << line << " (" << error.what() << ")";
        }
    }
    return objects;
}

// The objects of one event.
std::vector<nlohmann::json> Events(const std::vector<nlohmann::json>& objects,
                                   const std::string& event) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& object : objects) {
        // The default lets an object without an "event" key be passed over instead of throwing.
        // Matches keep the order in which they were printed.
        if (object.value("event", "") == event) found.push_back(object);
    }
    return found;
}

class CliModesTest : public CliRunTest {
  protected:
    // Four files: two of one name, and one over a limit of 2K.
    void BuildSource() {
        // The sizes are 5, 3000, 1500 and 12 bytes, 4517 in all. The tests below have that total,
        // the four files and the clash of the two a.txt written into their expectations, so a
        // change here has to be carried through to them.
        WriteFile(Join(m_src, _T("a.txt")), "alpha");
        WriteSizedFile(Join(m_src, _T("big.bin")), 3000, 1);
        WriteSizedFile(Join(m_src, _T("c.bin")), 1500, 2);
        WriteFile(Join(m_src, _T("sub/a.txt")), "second alpha");
    }
};

// The plan is taken twice, as text and as JSON, and then the split is really made with the same
// limit. The target must still be empty after both plans, because the last step counts what the
// split alone put into each folder.
TEST_F(CliModesTest, DryRunPrintsThePlanTheSplitThenCarriesOutAndWritesNothing) {
    BuildSource();
    const ProcessResult text = Run({_T("--dry-run"), _T("--limit"), _T("2K"), m_src, m_out});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // With a limit of 2048, c.bin cannot join big.bin, while 1500 + 12 = 1512 bytes fit in data3.
    // The lower bound in the last line comes from the total alone: 4517 / 2048 is 2.2, rounded up
    // to 3.
    const std::vector<std::string> lines = Lines(text.out);
    // a.txt and big.bin: 3005 bytes past 2K, so big.bin opens data2; c.bin opens data3, and
    // sub/a.txt fits beside it.
    const std::vector<std::string> expected = {
        "data1  1 file  5 B (5 bytes)",
        "data2  1 file  2.9 KiB (3000 bytes)",
        "data3  2 files  1.5 KiB (1512 bytes)",
        "Larger than the limit (each in a batch folder of its own, or in the last one):",
        "  " + ToUtf8(Join(m_src, _T("big.bin"))) + "  2.9 KiB -> data2",
        "Total: 4 files, 4.4 KiB (4517 bytes), 3 batch folders; the total alone fills at least 3 "
        "of 2.0 KiB",
    };
    EXPECT_EQ(lines, expected) << text.out;
    EXPECT_TRUE(Names(m_out).empty()) << "the plan wrote into the target";

    // The same plan is asked for in the other spellings, -n and --limit=2048, so the numbers must
    // agree with the text above.
    const ProcessResult json = Run({_T("-n"), _T("--json"), _T("--limit=2048"), m_src, m_out});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const std::vector<nlohmann::json> objects = JsonLines(json.out);
    const std::vector<nlohmann::json> batches = Events(objects, "batch");
    // A wrong count stops the test here, since the loop at the end would otherwise compare fewer
    // folders and could pass without looking at one.
    ASSERT_EQ(batches.size(), 3u) << json.out;
    const std::vector<nlohmann::json> summary = Events(objects, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("files"), 4);
    EXPECT_EQ(summary[0].at("bytes"), 4517);
    EXPECT_EQ(summary[0].at("batch_folders"), 3);
    EXPECT_EQ(summary[0].at("fewest_batch_folders"), 3);
    EXPECT_EQ(summary[0].at("limit"), 2048);
    EXPECT_EQ(summary[0].at("exit_code"), 0);
    ASSERT_EQ(Events(objects, "oversize").size(), 1u);
    EXPECT_EQ(Events(objects, "oversize")[0].at("batch"), "data2");
    EXPECT_TRUE(Names(m_out).empty());

    // The split puts into each folder the files the plan counted.
    const ProcessResult split = Run({_T("--limit"), _T("2K"), m_src, m_out});
    EXPECT_EQ(split.exitCode, 0) << split.err;
    for (const nlohmann::json& batch : batches) {
        const CString folder = Join(m_out, FromUtf8(batch.at("name").get<std::string>()));
        // Counting directory entries is enough because without --keep-folders the copies lie
        // directly in the batch folder.
        EXPECT_EQ(Names(folder).size(), batch.at("files").get<size_t>()) << batch.dump();
        EXPECT_TRUE(batch.at("usable").get<bool>());
    }
}

// The fewest folders the total alone fills is the total over the limit, rounded up, for any
// limit: near 2^64 the limit plus the total passes 2^64, and a sum that wraps gives 0.
TEST_F(CliModesTest, DryRunCountsTheFewestFoldersForAnyLimit) {
    BuildSource();  // 4517 bytes
    struct Case {
        const TCHAR* limit;
        int fewest;
    };
    // The small limits sit on both sides of a boundary: 4517 fits once into 4517, needs two
    // folders of 4516, and needs three of 2258 because 2 * 2258 is 4516, one byte short. For the
    // largest limit, rounding up by 4517 + limit - 1 in 64 bits would wrap to 4515, and the
    // division would then give 0 instead of 1.
    const Case cases[] = {
        {_T("4517"), 1},
        {_T("4516"), 2},
        {_T("2258"), 3},
        {_T("18446744073709547100"), 1},  // 2^64 - 4516: total + limit is 2^64
        {_T("18446744073709551615"), 1},  // 2^64 - 1, the largest limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.limit));
        const ProcessResult json =
            Run({_T("--dry-run"), _T("--json"), _T("--limit"), c.limit, m_src, m_out});
        EXPECT_EQ(json.exitCode, 0) << json.err;
        const std::vector<nlohmann::json> summary = Events(JsonLines(json.out), "summary");
        ASSERT_EQ(summary.size(), 1u) << json.out;
        EXPECT_EQ(summary[0].at("bytes"), 4517);
        EXPECT_EQ(summary[0].at("fewest_batch_folders"), c.fewest);

        const ProcessResult text = Run({_T("--dry-run"), _T("--limit"), c.limit, m_src, m_out});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        // The words on both sides of the number are part of the search, so that an expected 1
        // cannot match the start of a longer number.
        const std::string said =
            "; the total alone fills at least " + std::to_string(c.fewest) + " of ";
        EXPECT_NE(text.out.find(said), std::string::npos) << text.out;
    }
}

// Without a limit all four files go to data1, where the two a.txt meet. The first keeps its name,
// and the one from sub gets " (2)" before its extension.
TEST_F(CliModesTest, DryRunNamesTheCopiesTheClashRuleRenames) {
    BuildSource();
    const ProcessResult json = Run({_T("--dry-run"), _T("--json"), m_src, m_out});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const std::vector<nlohmann::json> renames = Events(JsonLines(json.out), "rename");
    ASSERT_EQ(renames.size(), 1u) << json.out;
    EXPECT_EQ(renames[0].at("path"), ToUtf8(Join(m_src, _T("sub/a.txt"))));
    EXPECT_EQ(renames[0].at("batch"), "data1");
    EXPECT_EQ(renames[0].at("name"), "a (2).txt");
    const ProcessResult text = Run({_T("--dry-run"), m_src, m_out});
    // The heading and the entry are searched for as one piece, so the rename must come directly
    // below the heading, with the platform's own separator between folder and name.
    EXPECT_NE(text.out.find("Names the split changes:\n  " + ToUtf8(Join(m_src, _T("sub/a.txt"))) +
                            " -> data1" + ToUtf8(CString(1, kPathSeparator)) + "a (2).txt\n"),
              std::string::npos)
        << text.out;
}

// The steps build on one another: a whole split is checked first, then a copy is removed, then the
// manifest is cut. The removed copy is never put back.
TEST_F(CliModesTest, VerifyTellsWhatHoldsAndWhatDiffers) {
    BuildSource();
    ASSERT_EQ(Run({m_src, m_out}).exitCode, 0);
    const CString manifest = Join(m_out, _T("file.txt"));
    // The manifest is read while it is still whole, so that the last step can write back a
    // shortened form of it.
    const std::string manifestBytes = ReadFile(manifest);

    ProcessResult result = Run({_T("--verify"), m_out, m_src});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    ASSERT_FALSE(Lines(result.out).empty());
    // The verdict has to be the last line. Only its start is compared, which leaves the text after
    // the missing count open.
    EXPECT_TRUE(StartsWith(Lines(result.out).back(),
                           "Verified: 1 batch folder, 4 entries listed, "
                           "4 source files compared; 0 missing"))
        << result.out;
    // The source is optional: without it, the target still has to pass.
    EXPECT_EQ(Run({_T("--verify"), m_out}).exitCode, 0);

    // A copy gone: missing, with its source, and exit 1.
    std::filesystem::remove(FsPath(Join(m_out, _T("data1/c.bin"))));
    result = Run({_T("--verify"), _T("--json"), m_out, m_src});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<nlohmann::json> objects = JsonLines(result.out);
    const std::vector<nlohmann::json> problems = Events(objects, "problem");
    ASSERT_FALSE(problems.empty()) << result.out;
    // One lost copy may be reported more than once, so the number of problems is left open. Each
    // must name the same path and kind, and the summary's missing count has to equal the number of
    // problem events.
    for (const nlohmann::json& problem : problems) {
        EXPECT_EQ(problem.at("kind"), "missing") << problem.dump();
        EXPECT_EQ(problem.at("path"), ToUtf8(Join(m_out, _T("data1/c.bin")))) << problem.dump();
    }
    const std::vector<nlohmann::json> summary = Events(objects, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("status"), "differs");
    EXPECT_EQ(summary[0].at("exit_code"), 1);
    EXPECT_EQ(summary[0].at("missing"), problems.size());

    // A manifest cut short: exit 2, said as such.
    WriteFile(manifest, manifestBytes.substr(0, manifestBytes.size() - 3));
    result = Run({_T("--verify"), m_out});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("file.txt is cut short"), std::string::npos) << result.err;
    // With --json the same failure is told as an event on standard output, where the text form
    // wrote it to standard error.
    result = Run({_T("--verify"), _T("--json"), m_out});
    EXPECT_EQ(result.exitCode, 2);
    const std::vector<nlohmann::json> errors = Events(JsonLines(result.out), "error");
    ASSERT_EQ(errors.size(), 1u) << result.out;
    EXPECT_EQ(errors[0].at("kind"), "manifest");
    EXPECT_EQ(errors[0].at("cause"), "file.txt is cut short");
}

// The first split starts from an empty target, so nothing is already there. The resumed run goes
// to the same target and must count all four files both as in place and as already there.
TEST_F(CliModesTest, ResumeAndLinkSayWhatTheyDid) {
    BuildSource();
    ProcessResult result = Run({_T("--json"), m_src, m_out});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<nlohmann::json> summary = Events(JsonLines(result.out), "summary");
    ASSERT_EQ(summary.size(), 1u) << result.out;
    EXPECT_EQ(summary[0].at("status"), "done");
    EXPECT_EQ(summary[0].at("files_total"), 4);
    EXPECT_EQ(summary[0].at("files_in_place"), 4);
    EXPECT_EQ(summary[0].at("files_already_there"), 0);
    EXPECT_EQ(summary[0].at("batch_folders"), 1);
    EXPECT_EQ(summary[0].at("exit_code"), 0);

    result = Run({_T("--resume"), m_src, m_out});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The text form of the summary is read from standard error, unlike the JSON summary above.
    EXPECT_TRUE(StartsWith(result.err, "Done: 4 of 4 files in place in 1 batch folder, "))
        << result.err;
    EXPECT_NE(result.err.find(" 4 already there, "), std::string::npos) << result.err;

    // Linking gets a target of its own, because in m_out every file is in place already and there
    // would be nothing left to link.
    const CString linked = m_temp / _T("linked");
    MakeDirs(linked);
    result = Run({_T("--link"), _T("--json"), m_src, linked});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    summary = Events(JsonLines(result.out), "summary");
    ASSERT_EQ(summary.size(), 1u) << result.out;
    // Not every file system allows hard links, so any mix of linked and copied files is accepted
    // as long as the two counts add up to 4.
    EXPECT_EQ(summary[0].at("files_linked").get<int>() +
                  summary[0].at("files_copied_not_linked").get<int>(),
              4);
    // The manifest must not depend on whether the entries were made by linking or by copying.
    EXPECT_EQ(ReadFile(Join(linked, _T("file.txt"))), ReadFile(Join(m_out, _T("file.txt"))));
    // Only when all four are linked is it certain that a.txt is among them; a mixed result does
    // not tell which files were copied.
    if (summary[0].at("files_linked") == 4) {
        // One file under two names: a change through the source shows in the entry.
        WriteFile(Join(m_src, _T("a.txt")), "ALPHA");
        EXPECT_EQ(ReadFile(Join(linked, _T("data1/a.txt"))), "ALPHA");
    }
}

TEST_F(CliModesTest, ErrorsAreJsonEventsWithKindPathAndCause) {
    BuildSource();
    // A folder in the way of one copy makes its copy fail.
    MakeDirs(Join(m_out, _T("data1/c.bin")));
    const ProcessResult result = Run({_T("--json"), m_src, m_out});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<nlohmann::json> objects = JsonLines(result.out);
    const std::vector<nlohmann::json> errors = Events(objects, "error");
    ASSERT_EQ(errors.size(), 1u) << result.out;
    EXPECT_EQ(errors[0].at("kind"), "copy");
    EXPECT_EQ(errors[0].at("path"), ToUtf8(Join(m_src, _T("c.bin"))));
    // The wording of the cause is left open; it only has to be there.
    EXPECT_FALSE(errors[0].at("cause").get<std::string>().empty());
    // If no summary was printed, at(0) throws and the test fails, so a run with a failed copy must
    // still end with its summary.
    EXPECT_EQ(Events(objects, "summary").at(0).at("failures"), 1);
}

}  // namespace
}  // namespace testing_support
