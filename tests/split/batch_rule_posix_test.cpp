// Whole-run cases that need POSIX: names held as bytes that need not be UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "tests/split/batch_rule_cases.h"
#include "tests/support/recorders.h"

namespace testing_support {
namespace {

// A name that is not UTF-8 is copied under its exact bytes and listed in the manifest in UTF-16,
// its stray bytes as lone surrogates, in name order among the other names.
TEST_F(WholeRunInputTest, NonUtf8NamesAreCopiedUnderTheSameBytes) {
    // Listed in name order by UTF-16 units: "BAD" < U+6570 < U+D842 (the high surrogate of
    // U+20BB7).
    const std::string manifest = CopyNamedFiles({"bad\xFF\xC3.bin", _T("数据.txt"), _T("𠮷.txt")});

    EXPECT_NE(manifest.find(std::string("d\0\xFF\xDC\xC3\xDC.\0", 8)), std::string::npos);
}

}  // namespace
}  // namespace testing_support
