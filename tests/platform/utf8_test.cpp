// The one decoder of UTF-8 and UTF-16 text: what it gives for each kind of unit that starts no
// valid character, under each of its two answers to them (the lone surrogate that file.txt keeps,
// U+FFFD that the JSON writes), and that valid text decodes and encodes back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"

namespace {

// One row gives the same input with its expected result under both policies. Each byte that
// belongs to no character yields one code of its own, so `kept` and `replaced` are equally long;
// in a valid row they are equal.
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u32string kept;      // NotUnicode::kLoneSurrogate
    std::u32string replaced;  // NotUnicode::kReplacement
    bool valid;
};

// Decodes the whole string one call at a time. `valid` is set to true here once, and a later good
// character must not set it back: "a\x80z" ends in a valid z and still has to report false.
std::u32string DecodeAll(const std::string& bytes, NotUnicode policy, bool& valid) {
    std::u32string codes;
    valid = true;
    // The loop has no increment because DecodeUtf8 moves `i` past what it consumed; a call that
    // left `i` unchanged would loop forever.
    for (size_t i = 0; i < bytes.size();) codes += DecodeUtf8(bytes, i, policy, valid);
    return codes;
}

TEST(Utf8Decoder, GivesWhatThePolicySaysForEachUnitThatIsNoCharacter) {
    // A kept byte becomes 0xDC00 plus its value, so E6 96 cut short gives DCE6 DC96, two codes
    // rather than one for the broken sequence. The last row splits its literals because a hex
    // escape would otherwise take the following "a" as another digit.
    const std::vector<DecodeCase> cases = {
        {"ASCII", "a/b", U"a/b", U"a/b", true},
        {"two, three and four bytes", "\xC3\xA9\xE6\x96\x87\xF0\x9F\x93\x81",
         U"\u00E9\u6587\U0001F4C1", U"\u00E9\u6587\U0001F4C1", true},
        {"a stray continuation byte", "a\x80z", U"a\xDC80z", U"a\uFFFDz", false},
        {"a byte that starts nothing", "\xFF\xFE", U"\xDCFF\xDCFE", U"\uFFFD\uFFFD", false},
        {"an overlong slash", "\xC0\xAF", U"\xDCC0\xDCAF", U"\uFFFD\uFFFD", false},
        {"an encoded surrogate", "\xED\xA0\x80", U"\xDCED\xDCA0\xDC80", U"\uFFFD\uFFFD\uFFFD",
         false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U"\xDCF4\xDC90\xDC80\xDC80",
         U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"cut short at the end", "ab\xE6\x96", U"ab\xDCE6\xDC96", U"ab\uFFFD\uFFFD", false},
        {"a lead byte before a new character",
         "\xC3"
         "a",
         U"\xDCC3"
         U"a",
         U"\uFFFD"
         U"a",
         false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool valid = true;
        EXPECT_EQ(DecodeAll(c.bytes, NotUnicode::kLoneSurrogate, valid), c.kept);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(DecodeAll(c.bytes, NotUnicode::kReplacement, valid), c.replaced);
        EXPECT_EQ(valid, c.valid);
        // Only valid rows are encoded back, since the kept codes of the others stand for single
        // bytes, not characters.
        if (c.valid) {
            std::string encoded;
            for (const char32_t code : c.kept) AppendUtf8(encoded, code);
            EXPECT_EQ(encoded, c.bytes);
        }
    }
}

TEST(Utf8Decoder, TakesUtf16PairsAndGivesLoneSurrogatesByPolicy) {
    const struct {
        const char* what;
        std::u16string units;
        std::u32string kept;
        std::u32string replaced;
        bool valid;
    } cases[] = {
        {"a pair", u"x\U0001F4C1", U"x\U0001F4C1", U"x\U0001F4C1", true},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
         std::u32string(U"a") + char32_t(0xD800) + U"b", U"a\uFFFDb", false},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDC41)),
         std::u32string(1, char32_t(0xDC41)), U"\uFFFD", false},
        {"two high surrogates", std::u16string{char16_t(0xD800), char16_t(0xD801)},
         std::u32string{char32_t(0xD800), char32_t(0xD801)}, U"\uFFFD\uFFFD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const NotUnicode policy : {NotUnicode::kLoneSurrogate, NotUnicode::kReplacement}) {
            std::u32string codes;
            // Starts afresh for each policy, as this loop calls the decoder without DecodeAll's
            // reset.
            bool valid = true;
            for (size_t i = 0; i < c.units.size();) {
                codes += DecodeUtf16(c.units, i, policy, valid);
            }
            EXPECT_EQ(codes, policy == NotUnicode::kLoneSurrogate ? c.kept : c.replaced);
            EXPECT_EQ(valid, c.valid);
        }
    }
}

}  // namespace
