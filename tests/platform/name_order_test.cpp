// The order in which a folder's entries come: NTFS order, that is by upper-cased UTF-16 code units,
// with names that differ only in case ordered by their bytes. The same tree must give the same
// batches on Linux as on Windows, so this order is what decides which file goes into which batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace {

struct OrderCase {
    const char* what;
    std::vector<CString> ascending;  // strictly ascending in NTFS order
    bool bytesOnly = false;          // bytes that are not UTF-8: only where names are bytes
};

void ExpectAscending(const OrderCase& c) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.ascending.size(); ++i) {
        const CString& a = c.ascending[i];
        EXPECT_FALSE(fsvc::NameLess(a, a)) << a;
        for (size_t j = i + 1; j < c.ascending.size(); ++j) {
            const CString& b = c.ascending[j];
            EXPECT_TRUE(fsvc::NameLess(a, b)) << "expected \"" << a << "\" before \"" << b << "\"";
            EXPECT_FALSE(fsvc::NameLess(b, a)) << "expected \"" << a << "\" before \"" << b << "\"";
        }
    }
}

TEST(NameOrder, OrdersEachTableAsNtfsDoes) {
    const std::vector<OrderCase> cases = {
        {"case-insensitive letters", {_T("a"), _T("B"), _T("c")}},
        {"exact case breaks ties, upper case first", {_T("A"), _T("a"), _T("B"), _T("b")}},
        {"tie broken only when equal ignoring case", {_T("Ab"), _T("aB"), _T("ab"), _T("AC")}},
        {"shorter prefix first", {_T("a"), _T("a.txt"), _T("ab"), _T("abc")}},
        {"punctuation and digits before letters",
         {_T(" x"), _T("!"), _T("-"), _T("."), _T("0"), _T("1"), _T("9"), _T("A")}},
        {"digits compare as text, not as numbers",
         {_T("file1"), _T("file10"), _T("file2"), _T("file20")}},
        {"underscore after every letter, of either case",
         {_T("a"), _T("Z"), _T("z"), _T("_"), _T("_a"), _T("`"), _T("{"), _T("~")}},
        {"underscore inside a name sorts after letters", {_T("aZ"), _T("az"), _T("a_"), _T("b")}},
        {"Latin-1 e-acute equals E-acute ignoring case", {_T("e"), _T("z"), _T("É"), _T("é")}},
        {"Latin-1 case-insensitive beyond ties", {_T("Éa"), _T("éa"), _T("Éb"), _T("éc")}},
        {"o-slash upper-cases below the division sign", {_T("ø"), _T("÷")}},
        {"y-dieresis upper-cases past Latin Extended-A", {_T("ā"), _T("ÿ"), _T("ź")}},
        {"Latin Extended-A pairs, upper case even or odd",
         {_T("Ā"), _T("ā"), _T("ěb"), _T("Ěc"), _T("ĺd"), _T("Ĺe")}},
        {"Greek", {_T("Α"), _T("α"), _T("βa"), _T("Βb"), _T("ω")}},
        {"Greek sigmas, final sigma included",
         {_T("Σ"), _T("ς"), _T("σ"), _T("ςa"), _T("Σb"), _T("σc")}},
        {"Greek tonos", {_T("Ά"), _T("ά"), _T("έb"), _T("Έc")}},
        {"Cyrillic", {_T("А"), _T("а"), _T("бa"), _T("Бb"), _T("я")}},
        {"Cyrillic io upper-cases before A", {_T("ё"), _T("А"), _T("а")}},
        {"Chinese by code unit", {_T("z"), _T("中"), _T("文")}},
        {"UTF-16 order, not UTF-8 order, past the BMP", {_T("中"), _T("😀"), _T("Ａ")}},
        {"full-width Latin", {_T("Ａ"), _T("ａ"), _T("ｂa"), _T("Ｂb")}},
        // Bytes that are not UTF-8 come through UTF-16 as U+DC80..U+DCFF and sort there.
        {"bytes that are not UTF-8",
         {_T("\xE4\xB8\xAD"), _T("\x80"), _T("\xFF"), _T("\xEF\xBC\xA1")},
         true},
        {"pinyin tone letters (Latin Extended-B)",
         {_T("Ǎ"), _T("ǎ"), _T("ǎb"), _T("Ǎc"), _T("ǐd")}},
        {"Vietnamese letters (Latin Extended Additional)", {_T("Ạ"), _T("ạ"), _T("ạb"), _T("Ạc")}},
    };
    for (const OrderCase& c : cases) {
        if (c.bytesOnly &&
            !testing_support::RowRunsHere(
                c.what, testing_support::NamesAreBytes() ? "" : "names are UTF-16 here")) {
            continue;
        }
        ExpectAscending(c);
    }
}

// Sorting with the order gives the same list whatever order the names came in, as a listing needs.
TEST(NameOrder, SortingAnyPermutationGivesOneOrder) {
    const std::vector<CString> ascending = {_T("0.bin"), _T("A"), _T("a"), _T("a.txt"), _T("B.txt"),
                                            _T("b.txt"), _T("c"), _T("Z"), _T("_tmp"),  _T("Été"),
                                            _T("été"),   _T("Ж"), _T("ж"), _T("中"),    _T("😀")};
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<CString> names = ascending;
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(), fsvc::NameLess);
        ASSERT_EQ(names, ascending);
    }
}

}  // namespace
