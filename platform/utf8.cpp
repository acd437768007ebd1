/*
 * Converts text one code point at a time: two decoders read from UTF-8 or UTF-16, and an encoder
 * appends UTF-8. Each decoder needs `i` inside the text and moves it past what it read. On
 * malformed input they share one fallback, which clears `valid`; nothing here sets it to true, so
 * a caller can set it once and check it after a whole string.
 */
#include "platform/utf8.h"

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

char32_t NotUnicodeUnit(char32_t unit, NotUnicode policy, bool& valid) {
    valid = false;
    return policy == NotUnicode::kReplacement ? kReplacementCharacter : unit;
}

}  // namespace

char32_t DecodeUtf8(std::string_view text, size_t& i, NotUnicode policy, bool& valid) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    char32_t code = 0;
    // Smallest code that needs this length; it rejects overlong forms such as C0 80, which decodes
    // to 0, below 0x80.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    }
    bool complete = length != 0 && i + length <= text.size();
    for (size_t k = 1; complete && k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) complete = false;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (!complete || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        // Skips only the lead byte, so the bytes after it are decoded afresh.
        ++i;
        // The lead is at least 0x80 here, so the unit lies in DC80 to DCFF and keeps the byte: FF
        // gives DCFF.
        return NotUnicodeUnit(0xDC00 + lead, policy, valid);
    }
    i += length;
    return code;
}

char32_t DecodeUtf16(std::u16string_view text, size_t& i, NotUnicode policy, bool& valid) {
    const char16_t first = text[i++];
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        const char16_t second = text[i++];
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00);
    }
    return NotUnicodeUnit(first, policy, valid);
}

// Does not check `code`: surrogates take the three-byte branch.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
