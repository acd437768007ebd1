/*
 * Checks how an ordered list of include and exclude patterns decides which files and folders are
 * taken, and which patterns are refused before they become rules. Each test builds a CPathFilter
 * from a PatternSyntax, gives it rules through Add, and then asks IncludesFile or IncludesFolder
 * about relative paths. Add answers with a text that is empty when the rule was accepted, so that
 * answer is checked before any path is tried. The order of the Add calls is part of what is
 * tested, since the first matching rule decides. Nothing is read from a disk: a path is only text,
 * and the caller says whether it is a file or a folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "split/path_filter.h"

namespace {

// Exact case, "\" as an escape: the syntax every row below is written in unless it says otherwise.
PatternSyntax Plain() {
    PatternSyntax syntax;
    // Both flags are set here, so the rows give the same answers whatever a new PatternSyntax
    // starts with.
    syntax.bIgnoreCase = false;
    syntax.bBackslashSeparates = false;
    return syntax;
}

// One rule set and what it makes of each path: taken or left out.
struct PathRow {
    // Relative, with / between the names and none at either end; a folder is marked by bFolder,
    // not by a / at the end.
    const TCHAR* path;
    // Chooses which question is asked, and the same path can get two answers: the rule build/
    // leaves out the folder build and takes a file of that name.
    bool bFolder;
    // A path that no rule matches is taken, so true can mean either an include that matched first
    // or no match at all.
    bool bTaken;
};

struct FilterCase {
    const char* name;
    // Added to the filter in this order, which changes the result: keep.log included before *.log
    // is excluded is taken, and the other way round it is left out.
    std::vector<std::pair<FilterAction, const TCHAR*>> rules;
    std::vector<PathRow> paths;
    // Last and with a default, so that a row can end after its paths and be matched with exact
    // case.
    bool bIgnoreCase = false;
};

constexpr FilterAction kIn = FilterAction::kInclude;
constexpr FilterAction kOut = FilterAction::kExclude;
// Values for PathRow::bFolder, which keep it from being confused with the bare bool of bTaken
// beside it.
constexpr bool kFile = false;
constexpr bool kFolder = true;

// Each path is judged by itself; taking a folder does not take what it holds. With *.jpg and
// photos included and * excluded after them, the folder photos is taken by the second rule, but
// photos/b.txt has the last name b.txt, passes both includes and is left out by *.
TEST(PathFilter, TakesAndLeavesOutPathsByTheFirstRuleThatMatches) {
    // Two rows together fix how accented letters behave: É is not in [:upper:], so Été is taken
    // there, yet with case ignored é and É are the same letter, so éÉ matches Éé. An accent still
    // counts, and ee does not match.
    const FilterCase cases[] = {
        {"the system's litter, anywhere",
         {{kOut, _T("Thumbs.db")}, {kOut, _T(".DS_Store")}, {kOut, _T("desktop.ini")}},
         {{_T("Thumbs.db"), kFile, false},
          {_T("photos/2024/Thumbs.db"), kFile, false},
          {_T("a/.DS_Store"), kFile, false},
          {_T("x/y/z/desktop.ini"), kFile, false},
          {_T("Thumbs.db.bak"), kFile, true},
          {_T("my Thumbs.db"), kFile, true},
          {_T("thumbs.db"), kFile, true},
          {_T("a/b.jpg"), kFile, true},
          // A folder of that name is left out too.
          {_T("x/desktop.ini"), kFolder, false}}},
        {"**/cache/** everything inside any cache folder",
         {{kOut, _T("**/cache/**")}},
         {{_T("cache/a"), kFile, false},
          {_T("cache/sub"), kFolder, false},
          {_T("x/cache/a"), kFile, false},
          {_T("x/y/cache/z/w.bin"), kFile, false},
          {_T("cachex/a"), kFile, true},
          {_T("x/mycache/a"), kFile, true},
          // The folder itself is walked; what it holds is not taken.
          {_T("x/cache"), kFolder, true},
          {_T("cache"), kFile, true}}},
        {"a pattern with / inside matches the path's last names, at any depth; * stops at /",
         {{kOut, _T("docs/*.pdf")}},
         {{_T("docs/a.pdf"), kFile, false},
          {_T("docs/.pdf"), kFile, false},
          {_T("x/docs/a.pdf"), kFile, false},
          {_T("x/y/docs/a.pdf"), kFile, false},
          {_T("docs/a/b.pdf"), kFile, true},
          {_T("xdocs/a.pdf"), kFile, true},
          {_T("docs/a.pdf.txt"), kFile, true}}},
        {"a pattern of more names than the path does not match it",
         {{kOut, _T("*/cache")}},
         {{_T("cache"), kFolder, true},
          {_T("src/cache"), kFolder, false},
          {_T("a/b/cache"), kFolder, false}}},
        {"a / first anchors a pattern with / inside",
         {{kOut, _T("/docs/*.pdf")}},
         {{_T("docs/a.pdf"), kFile, false}, {_T("x/docs/a.pdf"), kFile, true}}},
        {"** crosses folders",
         {{kOut, _T("docs/**.pdf")}},
         {{_T("docs/a.pdf"), kFile, false},
          {_T("docs/a/b.pdf"), kFile, false},
          {_T("x/docs/a/b.pdf"), kFile, false},
          {_T("docs/a/b.txt"), kFile, true}}},
        {"/**/ in the middle needs at least one folder",
         {{kOut, _T("a/**/z")}},
         {{_T("a/z"), kFile, true},
          {_T("a/b/z"), kFile, false},
          {_T("a/b/c/z"), kFile, false},
          {_T("x/a/b/z"), kFile, false},
          {_T("a/bz"), kFile, true}}},
        {"**/ first also matches at the top",
         {{kOut, _T("**/cache")}},
         {{_T("cache"), kFolder, false},
          {_T("a/cache"), kFolder, false},
          {_T("a/b/cache"), kFile, false},
          {_T("mycache"), kFolder, true}}},
        {"dir/*** is the folder and everything in it",
         {{kOut, _T("cache/***")}},
         {{_T("cache"), kFolder, false},
          {_T("x/cache"), kFolder, false},
          {_T("cache/a"), kFile, false},
          {_T("x/cache/y/b"), kFile, false},
          {_T("cache"), kFile, true},
          {_T("cachex"), kFolder, true}}},
        {"POSIX classes in a set",
         {{kOut, _T("[[:upper:]]*")}, {kOut, _T("*[[:digit:][:space:]].txt")}},
         {{_T("Notes"), kFile, false},
          {_T("x/Notes"), kFile, false},
          {_T("notes"), kFile, true},
          {_T("a1.txt"), kFile, false},
          {_T("a b .txt"), kFile, false},
          {_T("ab.txt"), kFile, true},
          {_T("Été"), kFile, true}}},
        {"a negated class",
         {{kOut, _T("[![:alnum:]]*")}},
         {{_T(".hidden"), kFile, false}, {_T("_x"), kFile, false}, {_T("x_"), kFile, true}}},
        {"a range, and a bare name at any depth",
         {{kOut, _T("[a-c]*")}},
         {{_T("apple"), kFile, false},
          {_T("b"), kFile, false},
          {_T("x/cherry"), kFile, false},
          {_T("date"), kFile, true},
          {_T("Apple"), kFile, true},
          {_T("a/date"), kFile, true}}},
        {"a negated set, ! and ^",
         {{kOut, _T("[!0-9]x")}, {kOut, _T("[^a]y")}},
         {{_T("ax"), kFile, false},
          {_T("5x"), kFile, true},
          {_T("by"), kFile, false},
          {_T("ay"), kFile, true}}},
        {"] first in a set stands for itself; - at its end too",
         {{kOut, _T("[]-]z")}},
         {{_T("]z"), kFile, false}, {_T("-z"), kFile, false}, {_T("az"), kFile, true}}},
        {"? is one character, never /",
         {{kOut, _T("a?c")}, {kOut, _T("d/?")}},
         {{_T("abc"), kFile, false},
          {_T("ac"), kFile, true},
          {_T("abbc"), kFile, true},
          {_T("d/x"), kFile, false},
          {_T("d/xy"), kFile, true}}},
        {"? and [...] never match / inside an anchored pattern",
         {{kOut, _T("a?b")}, {kOut, _T("c[/]d")}, {kOut, _T("e[!x]f")}},
         {{_T("a/b"), kFile, true}, {_T("c/d"), kFile, true}, {_T("e/f"), kFile, true}}},
        {"an include before an exclude takes the file back",
         {{kIn, _T("keep.log")}, {kOut, _T("*.log")}},
         {{_T("keep.log"), kFile, true},
          {_T("x/keep.log"), kFile, true},
          {_T("other.log"), kFile, false},
          {_T("a.txt"), kFile, true}}},
        {"an exclude before the include wins",
         {{kOut, _T("*.log")}, {kIn, _T("keep.log")}},
         {{_T("keep.log"), kFile, false}, {_T("a.txt"), kFile, true}}},
        {"include then exclude everything: only what is included",
         {{kIn, _T("*.jpg")}, {kIn, _T("photos")}, {kOut, _T("*")}},
         {{_T("a.jpg"), kFile, true},
          {_T("photos"), kFolder, true},
          {_T("photos/b.jpg"), kFile, true},
          {_T("photos/b.txt"), kFile, false},
          {_T("notes"), kFolder, false}}},
        {"a / last matches folders only",
         {{kOut, _T("build/")}},
         {{_T("build"), kFolder, false},
          {_T("src/build"), kFolder, false},
          {_T("build"), kFile, true}}},
        {"a / first anchors a bare name at SOURCE",
         {{kOut, _T("/tmp")}},
         {{_T("tmp"), kFolder, false}, {_T("a/tmp"), kFolder, true}}},
        {"an escaped star is a star",
         {{kOut, _T("a\\*b")}},
         {{_T("a*b"), kFile, false}, {_T("axb"), kFile, true}}},
        {"case kept: letters must match exactly",
         {{kOut, _T("*.JPG")}},
         {{_T("a.JPG"), kFile, false}, {_T("a.jpg"), kFile, true}}},
        {"case ignored: any case, in names, sets and ranges",
         {{kOut, _T("*.JPG")},
          {kOut, _T("[a-c]X")},
          {kOut, _T("Docs/")},
          {kOut, _T("éÉ")},
          {kOut, _T("[[:lower:]]q")}},
         {{_T("a.JPG"), kFile, false},
          {_T("a.jpg"), kFile, false},
          {_T("a.Jpg"), kFile, false},
          {_T("Bx"), kFile, false},
          {_T("bX"), kFile, false},
          {_T("dx"), kFile, true},
          {_T("DOCS"), kFolder, false},
          {_T("Éé"), kFile, false},
          {_T("ee"), kFile, true},
          // A case-blind class: lower and upper are both letters.
          {_T("aq"), kFile, false},
          {_T("AQ"), kFile, false},
          {_T("1q"), kFile, true}},
         true},
        {"no rules: everything is taken", {}, {{_T("a"), kFile, true}, {_T("b"), kFolder, true}}},
    };
    for (const FilterCase& row : cases) {
        SCOPED_TRACE(row.name);
        PatternSyntax syntax = Plain();
        syntax.bIgnoreCase = row.bIgnoreCase;
        // A new filter for each row, so that no rule of an earlier row can decide a path of this
        // one.
        CPathFilter filter(syntax);
        // A refused pattern would leave the filter a rule short and make the paths below fail for
        // a misleading reason, so the test ends here instead.
        for (const auto& rule : row.rules) ASSERT_EQ(filter.Add(rule.first, rule.second), _T(""));
        EXPECT_EQ(filter.Empty(), row.rules.empty());
        for (const PathRow& path : row.paths) {
            // Names the kind as well as the path, because some rows ask about the same path once
            // as a file and once as a folder.
            SCOPED_TRACE(ToUtf8(path.path) + (path.bFolder ? " (folder)" : " (file)"));
            EXPECT_EQ(
                path.bFolder ? filter.IncludesFolder(path.path) : filter.IncludesFile(path.path),
                path.bTaken);
        }
    }
}

// Where "\" is the separator (Windows) a pattern typed with it is the one typed with "/".
TEST(PathFilter, BackslashSeparatesWhereThePlatformSaysSo) {
    PatternSyntax syntax = Plain();
    syntax.bBackslashSeparates = true;
    CPathFilter filter(syntax);
    ASSERT_EQ(filter.Add(kOut, _T("docs\\*.pdf")), _T(""));
    EXPECT_FALSE(filter.IncludesFile(_T("docs/a.pdf")));
    EXPECT_TRUE(filter.IncludesFile(_T("a.pdf")));
    // The * still stops at the separator, so a file one folder deeper is not matched.
    EXPECT_TRUE(filter.IncludesFile(_T("docs/a/b.pdf")));
}

// Stars do not make matching exponential: a path that nearly matches many stars is answered at
// once (a backtracking matcher takes minutes on this one).
TEST(PathFilter, ManyStarsOnALongNameAnswer) {
    CPathFilter filter(Plain());
    ASSERT_EQ(filter.Add(kOut, _T("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b")), _T(""));
    ASSERT_EQ(filter.Add(kOut, _T("x/**a**a**a**a**a**a**a**a**a**a**a**a**c")), _T(""));
    // Far more letters than either pattern has stars, so there is a huge number of ways to share
    // them out, and only the end of the path decides the match.
    const CString name(200, _T('a'));
    // The costly case for the first rule: every a in it finds a place, but the name has no b at
    // its end. The second rule needs a folder x and does not apply.
    EXPECT_TRUE(filter.IncludesFile(name));
    EXPECT_FALSE(filter.IncludesFile(name + _T("b")));
    // The last name is only c, so the first rule does not match; the second does, because its **
    // runs across the / before the c.
    EXPECT_FALSE(filter.IncludesFile(_T("x/") + name + _T("/c")));
    // The costly case for the second rule, with a / among the letters to cross: the path ends in
    // a, so neither the final b nor the final c is found and the path is taken.
    EXPECT_TRUE(filter.IncludesFile(_T("x/") + name + _T("/") + name));
}

// A pattern that is no pattern is refused with why, naming it; one that is can be added.
TEST(PathFilter, RefusesPatternsThatAreNoPatternsAndSaysWhy) {
    struct Row {
        const TCHAR* pattern;
        // The whole message, compared letter for letter, so a change in its wording has to be made
        // here too.
        const char* reason;  // empty: a pattern
    };
    // A ] right after [ or [! is a member of the set and does not close it. So [] and [!] are
    // still open at their end, while []] is a set holding just ]. In the same way the ] of :]
    // closes only the class, which leaves [[:upper:] without the set's own ].
    const Row rows[] = {
        {_T("a[bc"), "the pattern \"a[bc\" has a [ without its ]"},
        {_T("["), "the pattern \"[\" has a [ without its ]"},
        {_T("[]"), "the pattern \"[]\" has a [ without its ]"},
        {_T("[!]"), "the pattern \"[!]\" has a [ without its ]"},
        {_T("[z-a]"), "the pattern \"[z-a]\" has a range in [...] that goes backwards"},
        {_T("a\\"), "the pattern \"a\\\" ends in a \\ with nothing after it"},
        {_T(""), "the pattern \"\" names no file or folder"},
        {_T("/"), "the pattern \"/\" names no file or folder"},
        {_T("[[:letter:]]"),
         "the pattern \"[[:letter:]]\" names the class [:letter:], which is none of alpha, digit, "
         "upper, lower, space, alnum, punct, xdigit, blank, cntrl, graph, print"},
        {_T("[[:upper:]"), "the pattern \"[[:upper:]\" has a [ without its ]"},
        {_T("[[:alpha:][:digit:]_]"), ""},
        {_T("cache/***"), ""},
        {_T("***"), ""},
        {_T("[]]"), ""},
        {_T("[a-]"), ""},
        {_T("a]"), ""},
        {_T("**"), ""},
        {_T("/a/"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ToUtf8(row.pattern));
        // The check by itself and Add below must give the same text, so a pattern can be tested
        // without a filter and get the answer that adding it would give.
        EXPECT_EQ(ToUtf8(CheckPathPattern(row.pattern, Plain())), row.reason);
        // Starts empty for each pattern, so that Empty below tells about this one alone.
        CPathFilter filter(Plain());
        EXPECT_EQ(ToUtf8(filter.Add(kOut, row.pattern)), row.reason);
        // A refused rule is not kept.
        EXPECT_EQ(filter.Empty(), row.reason[0] != 0);
    }
}

}  // namespace
