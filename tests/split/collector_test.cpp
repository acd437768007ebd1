#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/split/collector_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

// Depth first and pre-order; each folder's entries by upper-cased UTF-16 units, names equal but
// for case by their bytes; files and subfolders interleaved. Only "." and ".." are passed over.
// A name Windows cannot hold ("...") is not written there, and where names ignore case "c/Q"
// names the file "c/q" written before it: such files are left out of what is expected.
TEST_F(CollectorTest, WalksDepthFirstInNameOrder) {
    const std::vector<CString> files = {
        _T("B"),       _T("a"),       _T("Ab"),       _T("aa"),    _T("_u"),
        _T(".hidden"), _T("..."),     _T("c/x"),      _T("c/Y"),   _T("c/q"),
        _T("c/Q"),     _T("d/z.txt"), _T("d/D1.txt"), _T("d/e/f"), _T(".dir/g"),
    };
    std::vector<CString> written;
    for (const CString& file : files) {
        if (!ValidName(FsPath(file).filename().native())) continue;
        if (std::any_of(written.begin(), written.end(),
                        [&](const CString& earlier) { return SameName(earlier, file); })) {
            continue;
        }
        written.push_back(file);
        WriteFile(Under(m_src, file), "x");
    }
    MakeDirs(Under(m_src, _T("empty")));
    MakeDirs(Under(m_src, _T("d/e/empty")));

    // By bytes the order would be "...", ".dir", ".hidden", "Ab", "B", "_u", "a", "aa", ...
    std::vector<CString> expected;
    for (const TCHAR* file : {
             _T("..."),
             _T(".dir/g"),
             _T(".hidden"),
             _T("a"),
             _T("aa"),
             _T("Ab"),
             _T("B"),
             _T("c/Q"),
             _T("c/q"),
             _T("c/x"),
             _T("c/Y"),
             _T("d/D1.txt"),
             _T("d/e/f"),
             _T("d/z.txt"),
             _T("_u"),
         }) {
        if (std::find(written.begin(), written.end(), file) != written.end()) {
            expected.push_back(file);
        }
    }
    EXPECT_EQ(Collect(m_src), UnderAll(m_src, expected));
}

TEST_F(CollectorTest, SourcesWithNoFilesCollectNothing) {
    const CString file = m_temp / _T("file.txt");
    WriteFile(file, "a file given as the source");
    const CString emptyTree = m_temp / _T("empty-tree");
    MakeDirs(Under(emptyTree, _T("a/b/c")));
    MakeDirs(Under(emptyTree, _T("d")));

    for (const CString& source : {m_src, file, emptyTree, m_temp / _T("missing")}) {
        SCOPED_TRACE(U8(source));
        EXPECT_TRUE(Collect(source).empty());
    }
}

// A link back to a folder on the current path is not entered again, so each file is collected
// once; a link to a folder elsewhere is walked like a folder, under the link's own path.
TEST_F(CollectorTest, FolderLinksAreWalkedUnlessTheyLeadBack) {
    const std::string noLinks = LinksUnavailable();
    if (!noLinks.empty()) GTEST_SKIP() << noLinks;
    WriteFile(Under(m_src, _T("a.txt")), "x");
    WriteFile(Under(m_src, _T("sub/b.txt")), "x");
    const CString elsewhere = m_temp / _T("elsewhere");
    WriteFile(Under(elsewhere, _T("o.txt")), "x");
    MakeFolderLink(m_src, Under(m_src, _T("sub/loop")));
    MakeFolderLink(elsewhere, Under(m_src, _T("link")));

    EXPECT_EQ(Collect(m_src), UnderAll(m_src, {_T("a.txt"), _T("link/o.txt"), _T("sub/b.txt")}));
}

// A target inside the source: what is there before the run is collected and copied, and the
// run's own copies are not collected again.
TEST_F(CollectorTest, TargetInsideTheSourceCollectsOnlyEarlierFiles) {
    const CString target = Join(m_src, _T("out"));
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("b.txt")), "b");
    WriteFile(Join(target, _T("old.txt")), "old");

    RunDirect(m_src, target);

    EXPECT_EQ(g_vecFiles, UnderAll(m_src, {_T("a.txt"), _T("b.txt"), _T("out/old.txt")}));
    EXPECT_EQ(FilesUnder(target),
              (std::vector<CString>{_T("data1/a.txt"), _T("data1/b.txt"), _T("data1/old.txt"),
                                    _T("file.txt"), _T("old.txt")}));
    EXPECT_EQ(ReadFile(Join(target, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.txt"), _T("b.txt"), _T("old.txt")}}}));
    EXPECT_TRUE(Boxes().empty());
}

// The lock file in a target inside the source (a run's own, or one a killed run left) is the
// program's: it is neither collected nor copied. A source file of that name elsewhere is the
// user's: it is copied under a clash name, so that no run into the batch folder takes it for its
// lock.
TEST_F(CollectorTest, TheTargetsLockFileIsNeverCollected) {
    const CString target = Join(m_src, _T("out"));
    WriteFile(Join(m_src, _T("a.txt")), "a");
    WriteFile(Join(m_src, _T("notes/.kestrova-lock")), "user's");
    WriteFile(Join(target, _T(".kestrova-lock")), "");

    RunDirect(m_src, target);

    EXPECT_EQ(g_vecFiles, UnderAll(m_src, {_T("a.txt"), _T("notes/.kestrova-lock")}));
    EXPECT_EQ(FilesUnder(target),
              (std::vector<CString>{_T(".kestrova-lock"), _T("data1/.kestrova-lock (2)"),
                                    _T("data1/a.txt"), _T("file.txt")}));
    EXPECT_EQ(ReadFile(Join(target, _T("data1/.kestrova-lock (2)"))), "user's");
    EXPECT_EQ(ReadFile(Join(target, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T(".kestrova-lock (2)"), _T("a.txt")}}}));
}

}  // namespace
}  // namespace testing_support
