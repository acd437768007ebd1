// The JSON lines of kestrova-split --json and the sizes of --limit, read as a script reads them:
// every line parses with a real JSON parser and gives back the exact native text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/json_lines.h"
#include "cli/split_cli.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// The native units a JSON "<name>_hex" field gives, or the string field itself where it is exact.
CString NativeText(const nlohmann::json& object, const std::string& name) {
    // Without a hex field the plain string has to be the whole truth, so it is only converted from
    // UTF-8. If both fields are absent, at() throws and the test fails.
    if (!object.contains(name + "_hex")) return FromUtf8(object.at(name).get<std::string>());
    const std::string hex = object.at(name + "_hex").get<std::string>();
    CString text;
    // Two hex digits stand for one byte, so a unit takes 2 digits where TCHAR is one byte and 4
    // where it is two.
    const size_t width = 2 * sizeof(TCHAR);
    EXPECT_EQ(hex.size() % width, 0u) << hex;
    for (size_t at = 0; at + width <= hex.size(); at += width) {
        uint32_t unit = 0;
        for (size_t k = 0; k < sizeof(TCHAR); ++k) {
            // The bytes of a unit come lowest first: with a two-byte TCHAR, "00d8" gives 0x00 |
            // 0xD8 << 8, which is 0xD800.
            unit |= static_cast<uint32_t>(std::stoul(hex.substr(at + 2 * k, 2), nullptr, 16))
                    << (8 * k);
        }
        text += static_cast<TCHAR>(unit);
    }
    return text;
}

// Native text of the given units, one byte each, as a Linux name that is no UTF-8 holds them.
CString Units(const std::string& bytes) {
    CString text;
    // Reading through unsigned char keeps a byte such as 0xFF at 255 where plain char is signed.
    for (const unsigned char unit : bytes) text += static_cast<TCHAR>(unit);
    return text;
}

TEST(JsonLine, EveryTextReadsBackExactlyThroughAJsonParser) {
    std::vector<std::pair<const char*, CString>> cases = {
        {"plain", _T("/src/a.txt")},
        {"empty", _T("")},
        {"quotes and backslashes", _T("C:\\a \"b\"\\c")},
        {"control characters", CString(_T("a\r\nb\tc")) + TCHAR(1) + TCHAR(0x1F) + TCHAR(0x7F)},
        {"Chinese and the full-width colon", FromUtf8("文件拆分失败：数据")},
        {"outside the basic plane", FromUtf8("\xF0\x9F\x93\x81 folder")},
    };
    // Which malformed texts a name can hold depends on its units: stray bytes in one case,
    // unpaired surrogates in the other. Neither has an exact UTF-8 form, so these cases exercise
    // the hex field.
    if (NamesAreBytes()) {
        cases.push_back({"bytes that are no UTF-8", Units("bad\xFF\xFE name\xC3")});
        cases.push_back(
            {"an overlong form and a surrogate in UTF-8", Units("\xC0\xAF and \xED\xA0\x80")});
    } else {
        // The text between the two surrogates keeps them from forming a valid pair.
        CString lone = _T("lone ");
        lone += static_cast<TCHAR>(0xD800);
        lone += _T(" high");
        lone += static_cast<TCHAR>(0xDC00);
        cases.push_back({"lone surrogates", lone});
    }
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // The number is 2^64 - 1, which a double cannot hold, so a detour through floating point
        // on the writing side would show here.
        const std::string line =
            JsonLine("error").Text("path", text).Number("n", 18446744073709551615ull).Done();
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first line feed must also be the last character. The case with CR and LF in its text
        // therefore passes only if they are escaped.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object, one line";
        nlohmann::json object;
        ASSERT_NO_THROW(object = nlohmann::json::parse(line)) << line;
        EXPECT_EQ(object.at("event"), "error");
        EXPECT_EQ(object.at("n").get<uint64_t>(), 18446744073709551615ull);
        // The comparison is on native units, so a replacement character put in for a bad byte
        // would fail it.
        EXPECT_TRUE(NativeText(object, "path") == text) << line;
    }
}

// The suffixes are powers of 1024 in either case: 25M is 25 * 1048576 = 26214400. Zero is refused,
// with or without a suffix. Overflow must be caught both in the digits (2^64 itself) and in the
// multiplication: 17179869184G is 2^34 * 2^30, again 2^64, which would wrap to 0.
TEST(ParseSize, TakesBytesAndBinarySuffixesOnly) {
    const struct {
        const TCHAR* text;
        bool valid;
        uint64_t bytes;
    } cases[] = {
        {_T("1"), true, 1},
        {_T("5242880"), true, 5242880},
        {_T("25M"), true, 26214400},
        {_T("25m"), true, 26214400},
        {_T("4K"), true, 4096},
        {_T("2G"), true, 2147483648ull},
        {_T("18446744073709551615"), true, 18446744073709551615ull},
        {_T("0"), false, 0},
        {_T("0K"), false, 0},
        {_T(""), false, 0},
        {_T("-1"), false, 0},
        {_T("M"), false, 0},
        {_T("5X"), false, 0},
        {_T("5MB"), false, 0},
        {_T("1.5M"), false, 0},
        {_T(" 5"), false, 0},
        {_T("18446744073709551616"), false, 0},
        {_T("17179869184G"), false, 0},
    };
    for (const auto& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseSize(c.text, bytes), c.valid) << ToUtf8(c.text);
        // The size is compared only after a success; what a refused text leaves in it is not laid
        // down here.
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << ToUtf8(c.text);
        }
    }
}

}  // namespace
}  // namespace testing_support
