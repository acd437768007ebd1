// Conversions between the native text of Linux (UTF-8 bytes) and UTF-16, which the manifest and the
// name order use: valid text converts as UTF-8, and every byte that is not part of a valid sequence
// survives the round trip as a lone low surrogate U+DC80..U+DCFF.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cstring.h"

namespace {

struct ConversionCase {
    const char* what;
    std::string bytes;
    std::u16string units;
};

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
        text += ' ';
    }
    return text;
}

std::string Hex(const std::u16string& units) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char16_t unit : units) {
        for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(unit >> shift) & 15];
        text += ' ';
    }
    return text;
}

TEST(Utf16Conversion, RoundTripsEachCase) {
    const std::vector<ConversionCase> cases = {
        {"empty", "", u""},
        {"ASCII", "data1.txt", u"data1.txt"},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two-byte boundaries", "\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        {"Latin-1", "caf\xC3\xA9", u"caf\u00E9"},
        {"Chinese", "\xE6\x96\x87\xE4\xBB\xB6\xE6\x8B\x86\xE5\x88\x86",
         u"\u6587\u4EF6\u62C6\u5206"},
        {"three-byte boundaries", "\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
        {"outside the BMP", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"lone continuation byte", "a\x80z", u"a\xDC80z"},
        {"byte FF", "\xFF", u"\xDCFF"},
        {"Latin-1 byte, not UTF-8", "caf\xE9", u"caf\xDCE9"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong two-byte", "\xC1\xBF", u"\xDCC1\xDCBF"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"encoded low surrogate U+DC80", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\xDCF8\xDC88\xDC80\xDC80\xDC80"},
        {"sequence cut at the end", "x\xE6\x96", u"x\xDCE6\xDC96"},
        {"sequence cut by ASCII", "\xE6\x96x\xE6\x96\x87", u"\xDCE6\xDC96x\u6587"},
        {"four-byte sequence cut by a lead", "\xF0\x9F\xF0\x9F\x98\x80",
         u"\xDCF0\xDC9F\xD83D\xDE00"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(ToUtf16(c.bytes)), Hex(c.units));
        EXPECT_EQ(Hex(FromUtf16(c.units)), Hex(c.bytes));
    }
}

// Any byte string is a possible Linux file name, so none may change on the way through UTF-16:
// every string of one and two bytes, and random longer ones.
TEST(Utf16Conversion, EveryByteStringComesBackUnchanged) {
    int failures = 0;
    const auto check = [&](const std::string& bytes) {
        if (FromUtf16(ToUtf16(bytes)) != bytes && ++failures <= 5) {
            ADD_FAILURE() << "changed: " << Hex(bytes);
        }
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    std::mt19937 random(20240611);
    // Bytes drawn mostly from the ranges that make and break UTF-8 sequences.
    const unsigned char kBytes[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes) c = static_cast<char>(kBytes[random() % sizeof kBytes]);
        check(bytes);
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
