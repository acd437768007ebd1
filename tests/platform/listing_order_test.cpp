// The order ListFolder gives is the order NameLess defines, whether the folder holds ASCII names
// only (sorted in place without UTF-16 keys) or any other names too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// Names that tell the orders apart: case pairs, names that are prefixes of others, and the ASCII
// punctuation that sorts between the upper- and the lower-case letters ('[', '_', '`' and so on),
// which a plain byte order puts elsewhere.
std::vector<CString> TrickyAsciiNames() {
    std::vector<CString> names = {
        _T("a"),    _T("A"),     _T("ab"),   _T("aB"),  _T("Ab"),  _T("AB"),  _T("a b"),
        _T("a.b"),  _T("a_b"),   _T("a[b"),  _T("a`b"), _T("a{b"), _T("a~b"), _T("_"),
        _T("["),    _T("`"),     _T("{"),    _T("~"),   _T("Z"),   _T("z"),   _T("zz"),
        _T("Zz"),   _T(".dot"),  _T("0"),    _T("10"),  _T("9"),   _T("@"),   _T("^"),
        _T("abc1"), _T("ABC10"), _T("abc2"), _T("x-y"), _T("x=y"), _T("X+Y"), _T("DEL\x7F"),
    };
    // And random ones over the whole printable range.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        CString name;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k) {
            char c = static_cast<char>(0x20 + random() % 0x5F);
            if (c == '/') c = 'q';
            name += c;
        }
        if (name != _T(".") && name != _T("..")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TEST(ListingOrderTest, ListFolderOrderIsNameLessOrder) {
    const std::vector<CString> ascii = TrickyAsciiNames();
    struct Case {
        const char* what;
        std::vector<CString> names;
    };
    std::vector<CString> mixed = ascii;
    for (const TCHAR* name :
         {_T("é"), _T("É"), _T("ÿ"), _T("Ÿ"), _T("я"), _T("Я"), _T("z\xC3\xA9")}) {
        mixed.push_back(name);
    }
    const Case cases[] = {{"ASCII names only", ascii}, {"ASCII and other names", mixed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        // A name this platform cannot hold is left out; where names ignore case, one equal to a
        // name written before it would only write that file again, so it is left out too.
        std::vector<CString> expected;
        for (const CString& name : c.names) {
            if (!ValidName(name)) continue;
            if (std::any_of(expected.begin(), expected.end(),
                            [&](const CString& earlier) { return SameName(earlier, name); })) {
                continue;
            }
            expected.push_back(name);
            WriteFile(Join(temp.Path(), name), "");
        }
        std::sort(expected.begin(), expected.end(), fsvc::NameLess);

        std::vector<CString> listed;
        ASSERT_TRUE(fsvc::ListFolder(temp.Path(), listed));
        EXPECT_EQ(listed, expected);
    }
}

}  // namespace
}  // namespace testing_support
