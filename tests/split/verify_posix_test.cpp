// Checking a split whose batch folders and copies this user may not read, or whose batch folder
// was replaced by a link: the check tells each with its cause and never looks through the link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/split/verify_cases.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string Lines(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += problem + "\n";
    return text;
}

class VerifyPosixTest : public VerifyTest {};

TEST_F(VerifyPosixTest, TellsWhatItCannotReadAndLooksThroughNoLink) {
    const std::vector<TargetCase> cases = {
        {"a batch folder and a copy this user may not read",
         [](const CString& out) {
             fs::permissions(FsPath(Join(out, _T("data1/a.bin"))), fs::perms::none);
             fs::permissions(FsPath(Join(out, _T("data2"))), fs::perms::owner_all);
         },
         {"missing data2 | cause"},
         {"missing data2 | cause", "different data1/a.bin <- a.bin | cause",
          "different data2/b.bin <- b.bin | cause",
          "different data2/b (2).bin <- sub/b.bin | cause"}},
        // The split copies nothing into a folder it cannot use, so no name is taken there and
        // sub/b.bin is planned under its own name.
        {"a link in place of a batch folder, to a folder holding its copies",
         [this](const CString& out) {
             const CString elsewhere = m_temp / _T("elsewhere");
             fs::rename(FsPath(Join(out, _T("data2"))), FsPath(elsewhere));
             MakeFolderLink(elsewhere, Join(out, _T("data2")));
         },
         {"missing data2"},
         {"missing data2", "missing data2/b.bin <- b.bin", "missing data2/b.bin <- sub/b.bin"}},
    };
    // The ordinary user must reach the source and the targets.
    fs::permissions(FsPath(m_temp.Path()), fs::perms::all);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TargetCase& c = cases[i];
        SCOPED_TRACE(c.what);
        const CString out = SplitInto(_T("out-") + ToDecimal(static_cast<long long>(i)));
        c.change(out);
        for (const bool withSource : {false, true}) {
            SCOPED_TRACE(withSource ? "with the source" : "without the source");
            const UnprivilegedRun run = RunUnprivileged(
                [&] {
                    const CheckOutcome outcome = Check(out, withSource ? m_src : CString());
                    return std::to_string(static_cast<int>(outcome.result)) + "\n" +
                           Lines(outcome.problems);
                },
                out);
            if (run.noDrop) GTEST_SKIP() << run.reason;
            ASSERT_TRUE(run.ran) << run.reason;
            EXPECT_EQ(run.output, std::to_string(static_cast<int>(VerifyResult::kChecked)) + "\n" +
                                      Lines(withSource ? c.withSource : c.withoutSource));
        }
    }
}

}  // namespace
}  // namespace testing_support
