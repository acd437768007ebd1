#include <cstdio>

#include "platform/cstring.h"
#include "platform/utf8.h"

std::u16string ToUtf16(const CString& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool valid = true;
        // A stray byte stays recoverable as a lone low surrogate.
        char32_t code = DecodeUtf8(text, i, NotUnicode::kLoneSurrogate, valid);
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

CString FromUtf16(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool valid = true;
        const char32_t code = DecodeUtf16(text, i, NotUnicode::kLoneSurrogate, valid);
        if (valid) {
            AppendUtf8(out, code);
        } else if (code >= 0xDC80 && code <= 0xDCFF) {
            // The stray byte that ToUtf16 kept as a lone low surrogate.
            out += static_cast<char>(code - 0xDC00);
        } else {
            AppendUtf8(out, 0xFFFD);
        }
    }
    return out;
}

std::string ToUtf8(const CString& text) { return text; }

CString FromUtf8(const std::string& text) { return text; }

CString ToDecimal(long long value) { return std::to_string(value); }

size_t CharBoundaryAtOrBefore(const CString& text, size_t limit) {
    if (limit >= text.size()) return text.size();
    // Back over continuation bytes to the start of the character that the limit cuts; a UTF-8
    // character has at most three. Bytes that are no UTF-8 are cut anywhere.
    auto continues = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    size_t end = limit;
    while (end > 0 && limit - end < 3 && continues(end)) --end;
    return continues(end) ? limit : end;
}
