// The names copies take in a batch folder: a second file of a name gets "stem (k).ext", under the
// folder's case rule, with one counter per name and the stem cut to fit a name's 255 units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "split/clash_names.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// A source path of `name` in folder `folder`, with the platform's separators.
CString InFolder(const TCHAR* folder, const CString& name) {
    return CString(folder) + kPathSeparator + name;
}

// Gives each bare name in turn its free name in one folder, as the plan does, and returns them.
std::vector<CString> GiveNames(const std::vector<CString>& bareNames, bool ignoreCase,
                               const std::vector<CString>& takenBefore = {}) {
    std::vector<CString> files;
    for (const CString& name : takenBefore) files.push_back(InFolder(_T("data1"), name));
    for (const CString& name : bareNames) files.push_back(InFolder(_T("src"), name));
    BatchNames names(files);
    names.Reset(ignoreCase);
    for (size_t i = 0; i < takenBefore.size(); ++i) names.Add(takenBefore[i], i);
    std::vector<CString> given;
    for (size_t i = takenBefore.size(); i < files.size(); ++i) {
        given.push_back(names.FreeName(BareName(files[i])));
        names.Add(given.back(), i);
    }
    return given;
}

TEST(ClashNamesTest, SecondFilesOfANameGetNumberedNames) {
    const struct {
        const char* what;
        bool ignoreCase;
        std::vector<CString> taken;  // names the folder holds before (the run's own sources)
        std::vector<CString> names;
        std::vector<CString> expected;
    } cases[] = {
        {"one name four times: one counter",
         false,
         {},
         {_T("x.txt"), _T("x.txt"), _T("x.txt"), _T("x.txt")},
         {_T("x.txt"), _T("x (2).txt"), _T("x (3).txt"), _T("x (4).txt")}},
        {"case apart where names keep case",
         false,
         {},
         {_T("a.txt"), _T("A.txt"), _T("a.TXT")},
         {_T("a.txt"), _T("A.txt"), _T("a.TXT")}},
        {"case alike where names ignore it",
         true,
         {},
         {_T("a.txt"), _T("A.txt"), _T("a.TXT")},
         {_T("a.txt"), _T("A (2).txt"), _T("a (3).TXT")}},
        {"a made name that a later file has as its own",
         false,
         {},
         {_T("x.txt"), _T("x.txt"), _T("x (2).txt")},
         {_T("x.txt"), _T("x (2).txt"), _T("x (2) (2).txt")}},
        {"a source already in the folder keeps its name, and the count skips it",
         false,
         {_T("x.txt"), _T("x (2).txt")},
         {_T("x.txt"), _T("x.txt")},
         {_T("x (3).txt"), _T("x (4).txt")}},
        {"no extension, a leading dot, two dots",
         false,
         {},
         {_T("Makefile"), _T("Makefile"), _T(".bashrc"), _T(".bashrc"), _T("a.tar.gz"),
          _T("a.tar.gz")},
         {_T("Makefile"), _T("Makefile (2)"), _T(".bashrc"), _T(".bashrc (2)"), _T("a.tar.gz"),
          _T("a.tar (2).gz")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GiveNames(c.names, c.ignoreCase, c.taken), c.expected);
    }
}

TEST(ClashNamesTest, NumberedNamesAreCutToFitAName) {
    const CString wide = _T("数");  // 3 bytes in UTF-8 on Linux, one UTF-16 unit on Windows
    CString stem;
    while (stem.size() + wide.size() <= fsvc::kMaxNameLength - 4) stem += wide;
    const CString longName = stem + _T(".txt");
    ASSERT_LE(longName.size(), fsvc::kMaxNameLength);
    CString longExtension = _T("a.");
    while (longExtension.size() < fsvc::kMaxNameLength) longExtension += _T("e");

    const std::vector<CString> given = GiveNames({longName, longName, longName}, false);
    for (size_t i = 1; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        const CString suffix = _T(" (") + ToDecimal(static_cast<long long>(i + 1)) + _T(").txt");
        ASSERT_LE(given[i].size(), fsvc::kMaxNameLength);
        ASSERT_GT(given[i].size(), suffix.size());
        EXPECT_EQ(given[i].substr(given[i].size() - suffix.size()), suffix);
        // The stem is cut between two characters, never inside one.
        const size_t kept = given[i].size() - suffix.size();
        EXPECT_EQ(kept % wide.size(), 0u);
        EXPECT_EQ(given[i].substr(0, kept), stem.substr(0, kept));
        EXPECT_GT(kept + suffix.size() + wide.size(), fsvc::kMaxNameLength)
            << "cut more than needed";
    }
    // An extension too long to keep: the whole name is cut and the number goes last.
    const std::vector<CString> cut = GiveNames({longExtension, longExtension}, false);
    EXPECT_EQ(cut[1], longExtension.substr(0, fsvc::kMaxNameLength - 4) + _T(" (2)"));
}

TEST(ClashNamesTest, ResetForgetsTheNamesAndTakesTheNewCaseRule) {
    const std::vector<CString> files = {InFolder(_T("src"), _T("a.txt")),
                                        InFolder(_T("b"), _T("A.txt"))};
    BatchNames names(files);
    names.Reset(false);
    names.Add(_T("a.txt"), 0);
    EXPECT_TRUE(names.Used(_T("a.txt")));
    EXPECT_FALSE(names.Used(_T("A.txt")));
    names.Reset(true);
    EXPECT_FALSE(names.Used(_T("a.txt")));
    names.Add(_T("A.txt"), 1);
    EXPECT_TRUE(names.Used(_T("a.TXT")));
    EXPECT_EQ(names.FreeName(_T("a.txt")), _T("a (2).txt"));
}

TEST(ClashNamesTest, LineBreaksBecomeUnderscores) {
    EXPECT_EQ(ListableName(_T("a\r\nb.txt")), _T("a__b.txt"));
    EXPECT_TRUE(HasLineBreak(_T("a\nb")));
    EXPECT_FALSE(HasLineBreak(_T("ab")));
    EXPECT_TRUE(IsBareNameOf(InFolder(_T("k"), _T("x.txt")), _T("x.txt")));
    EXPECT_FALSE(IsBareNameOf(InFolder(_T("k"), _T("ax.txt")), _T("x.txt")));
    EXPECT_EQ(BareName(InFolder(_T("k"), _T("x.txt"))), _T("x.txt"));
}

}  // namespace
}  // namespace testing_support
