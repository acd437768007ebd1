#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/split/collector_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

using CollectorFilterTest = CollectorTest;

constexpr FilterAction kIn = FilterAction::kInclude;
constexpr FilterAction kOut = FilterAction::kExclude;

// The tree every row below filters: litter at several depths, cache folders at two depths, PDFs at
// two depths, a folder of many subfolders.
const TCHAR* const kTree[] = {
    _T("a.txt"),
    _T("Thumbs.db"),
    _T("photos/THUMBS.DB"),
    _T("photos/x.jpg"),
    _T("photos/.DS_Store"),
    _T("cache/c1"),
    _T("src/cache/c2"),
    _T("src/cache/deep/c3"),
    _T("src/main.cpp"),
    _T("docs/a.pdf"),
    _T("docs/sub/b.pdf"),
    _T("docs/sub/desktop.ini"),
    _T("node_modules/m/i.js"),
    _T("node_modules/n/o/j.js"),
};

struct CollectCase {
    const char* name;
    std::vector<std::pair<FilterAction, const TCHAR*>> rules;
    bool bIgnoreCase;
    std::vector<CString> collected;  // relative to the source, in the walk's order
    uint64_t filesLeftOut;
    uint64_t foldersLeftOut;
};

// What the walk collects under each rule set, and what it counts as left out: a folder left out
// counts once, its contents not at all, since it is never walked.
TEST_F(CollectorFilterTest, CollectsWhatTheRulesTakeAndCountsWhatTheyLeaveOut) {
    for (const TCHAR* file : kTree) WriteFile(Under(m_src, file), "x");
    const CollectCase cases[] = {
        {"no rules",
         {},
         false,
         {_T("a.txt"), _T("cache/c1"), _T("docs/a.pdf"), _T("docs/sub/b.pdf"),
          _T("docs/sub/desktop.ini"), _T("node_modules/m/i.js"), _T("node_modules/n/o/j.js"),
          _T("photos/.DS_Store"), _T("photos/THUMBS.DB"), _T("photos/x.jpg"), _T("src/cache/c2"),
          _T("src/cache/deep/c3"), _T("src/main.cpp"), _T("Thumbs.db")},
         0,
         0},
        {"litter anywhere, case kept",
         {{kOut, _T("Thumbs.db")}, {kOut, _T(".DS_Store")}, {kOut, _T("desktop.ini")}},
         false,
         {_T("a.txt"), _T("cache/c1"), _T("docs/a.pdf"), _T("docs/sub/b.pdf"),
          _T("node_modules/m/i.js"), _T("node_modules/n/o/j.js"), _T("photos/THUMBS.DB"),
          _T("photos/x.jpg"), _T("src/cache/c2"), _T("src/cache/deep/c3"), _T("src/main.cpp")},
         3,
         0},
        {"litter anywhere, case ignored",
         {{kOut, _T("Thumbs.db")}, {kOut, _T(".DS_Store")}, {kOut, _T("desktop.ini")}},
         true,
         {_T("a.txt"), _T("cache/c1"), _T("docs/a.pdf"), _T("docs/sub/b.pdf"),
          _T("node_modules/m/i.js"), _T("node_modules/n/o/j.js"), _T("photos/x.jpg"),
          _T("src/cache/c2"), _T("src/cache/deep/c3"), _T("src/main.cpp")},
         4,
         0},
        // The cache folders are walked; the files in them are left out one by one, and their
        // subfolder is left out whole.
        {"**/cache/**",
         {{kOut, _T("**/cache/**")}},
         false,
         {_T("a.txt"), _T("docs/a.pdf"), _T("docs/sub/b.pdf"), _T("docs/sub/desktop.ini"),
          _T("node_modules/m/i.js"), _T("node_modules/n/o/j.js"), _T("photos/.DS_Store"),
          _T("photos/THUMBS.DB"), _T("photos/x.jpg"), _T("src/main.cpp"), _T("Thumbs.db")},
         2,
         1},
        {"a folder by name: left out whole, counted once",
         {{kOut, _T("node_modules")}, {kOut, _T("cache/")}},
         false,
         {_T("a.txt"), _T("docs/a.pdf"), _T("docs/sub/b.pdf"), _T("docs/sub/desktop.ini"),
          _T("photos/.DS_Store"), _T("photos/THUMBS.DB"), _T("photos/x.jpg"), _T("src/main.cpp"),
          _T("Thumbs.db")},
         0,
         3},
        {"docs/*.pdf leaves the deeper PDF",
         {{kOut, _T("docs/*.pdf")}},
         false,
         {_T("a.txt"), _T("cache/c1"), _T("docs/sub/b.pdf"), _T("docs/sub/desktop.ini"),
          _T("node_modules/m/i.js"), _T("node_modules/n/o/j.js"), _T("photos/.DS_Store"),
          _T("photos/THUMBS.DB"), _T("photos/x.jpg"), _T("src/cache/c2"), _T("src/cache/deep/c3"),
          _T("src/main.cpp"), _T("Thumbs.db")},
         1,
         0},
        // Only the PDFs and what leads to them: every folder is taken, every other file left out.
        {"include then exclude",
         {{kIn, _T("*.pdf")}, {kIn, _T("*/")}, {kOut, _T("*")}},
         false,
         {_T("docs/a.pdf"), _T("docs/sub/b.pdf")},
         12,
         0},
    };
    for (const CollectCase& row : cases) {
        SCOPED_TRACE(row.name);
        PrepareRun(m_src, m_out);
        PatternSyntax syntax;
        syntax.bIgnoreCase = row.bIgnoreCase;
        Run().settings.pathFilter = CPathFilter(syntax);
        for (const auto& rule : row.rules) {
            ASSERT_EQ(Run().settings.pathFilter.Add(rule.first, rule.second), CString());
        }
        EXPECT_EQ(Collect(m_src), UnderAll(m_src, row.collected));
        EXPECT_EQ(Run().counters.nTotalFiles.load(), row.collected.size());
        EXPECT_EQ(Run().counters.nFilesLeftOut.load(), row.filesLeftOut);
        EXPECT_EQ(Run().counters.nFoldersLeftOut.load(), row.foldersLeftOut);
        EXPECT_EQ(Run().counters.nSkipped.load(), 0u);
    }
}

// A folder left out is never listed: a dangling link in it, which the walk reports as skipped
// wherever it enters, goes unreported. The same link in a folder the rules take is reported, and
// a file link the rules leave out is not even opened.
TEST_F(CollectorFilterTest, NeverEntersAFolderItLeavesOut) {
    const std::string noLinks = LinksUnavailable();
    if (!noLinks.empty()) GTEST_SKIP() << noLinks;
    WriteFile(Under(m_src, _T("keep/a.txt")), "a");
    MakeDirs(Under(m_src, _T("skip")));
    MakeDirs(Under(m_src, _T("walked")));
    MakeFileLink(Under(m_src, _T("missing")), Under(m_src, _T("skip/dangling")));
    MakeFileLink(Under(m_src, _T("missing")), Under(m_src, _T("walked/dangling")));
    MakeFileLink(Under(m_src, _T("missing")), Under(m_src, _T("keep/dangling.tmp")));
    Run().settings.pathFilter.Add(kOut, _T("skip"));
    Run().settings.pathFilter.Add(kOut, _T("*.tmp"));

    EXPECT_EQ(Collect(m_src), UnderAll(m_src, {_T("keep/a.txt")}));
    EXPECT_EQ(Run().counters.nSkipped.load(), 1u) << "only walked/dangling";
    EXPECT_EQ(Run().counters.nFoldersLeftOut.load(), 1u);
    EXPECT_EQ(Run().counters.nFilesLeftOut.load(), 1u);
}

// A run's start state takes everything again, whatever the run before left out.
TEST_F(CollectorFilterTest, ARunsStartStateHasNoRules) {
    WriteFile(Under(m_src, _T("a.log")), "a");
    Run().settings.pathFilter.Add(kOut, _T("*.log"));
    EXPECT_TRUE(Collect(m_src).empty());
    EXPECT_EQ(Run().counters.nFilesLeftOut.load(), 1u);

    PrepareRun(m_src, m_out);
    EXPECT_TRUE(Run().settings.pathFilter.Empty());
    EXPECT_EQ(Run().counters.nFilesLeftOut.load(), 0u);
    EXPECT_EQ(Collect(m_src), UnderAll(m_src, {_T("a.log")}));
}

}  // namespace
}  // namespace testing_support
