// Conversions between native text and UTF-16, which the manifest and the name order use, checked
// from UTF-8 bytes: valid text converts as UTF-8 on both platforms. On Linux, where native text is
// those bytes, every byte that is not part of a valid sequence survives the round trip as a lone
// low surrogate U+DC80..U+DCFF; Windows names are UTF-16 already and never hold such bytes, so
// those rows run on Linux only.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::HexDump;

using testing_support::NamesAreBytes;
using testing_support::RowRunsHere;

struct ConversionCase {
    const char* what;
    std::string bytes;
    std::u16string units;
    bool bytesOnly = false;  // bytes that are not UTF-8: only where names are bytes
};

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
        {"lone continuation byte", "a\x80z", u"a\xDC80z", true},
        {"byte FF", "\xFF", u"\xDCFF", true},
        {"Latin-1 byte, not UTF-8", "caf\xE9", u"caf\xDCE9", true},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF", true},
        {"overlong two-byte", "\xC1\xBF", u"\xDCC1\xDCBF", true},
        {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF", true},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF", true},
        {"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80", true},
        {"encoded low surrogate U+DC80", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80", true},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80", true},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\xDCF8\xDC88\xDC80\xDC80\xDC80", true},
        {"sequence cut at the end", "x\xE6\x96", u"x\xDCE6\xDC96", true},
        {"sequence cut by ASCII", "\xE6\x96x\xE6\x96\x87", u"\xDCE6\xDC96x\u6587", true},
        {"four-byte sequence cut by a lead", "\xF0\x9F\xF0\x9F\x98\x80",
         u"\xDCF0\xDC9F\xD83D\xDE00", true},
    };
    for (const ConversionCase& c : cases) {
        if (c.bytesOnly && !RowRunsHere(c.what, NamesAreBytes() ? "" : "names are UTF-16 here")) {
            continue;
        }
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(ToUtf16(FromUtf8(c.bytes))), Hex(c.units));
        EXPECT_EQ(HexDump(ToUtf8(FromUtf16(c.units))), HexDump(c.bytes));
    }
}

}  // namespace
