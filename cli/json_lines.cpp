#include "cli/json_lines.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendEscaped(std::string& out, char32_t c) {
    switch (c) {
        case U'"':
            out += "\\\"";
            return;
        case U'\\':
            out += "\\\\";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
        return;
    }
    AppendUtf8(out, c);
}

constexpr char32_t kReplacement = 0xFFFD;

// The next character of UTF-8 `text` at `i`, moving `i` past it; kBad (and one byte on) for a
// byte that starts no valid sequence: an overlong form, a surrogate or a value past U+10FFFF is
// no valid sequence either.
constexpr char32_t kBad = 0xFFFFFFFF;
char32_t NextFromUtf8(const std::string& text, size_t& i) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        c = first & 0x1F;
        least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        c = first & 0x0F;
        least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        c = first & 0x07;
        least = 0x10000;
    } else {
        ++i;
        return kBad;
    }
    if (i + length > text.size()) {
        ++i;
        return kBad;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kBad;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kBad;
    }
    i += length;
    return c;
}

// The same for UTF-16 `text`: kBad for a surrogate without its other half.
char32_t NextFromUtf16(const std::u16string& text, size_t& i) {
    const char16_t first = text[i++];
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        const char16_t second = text[i++];
        return 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00);
    }
    return kBad;
}

// Calls `each` with every character of native `value`, kBad for a unit that is none.
template <class Each>
void ForEachCharacter(const CString& value, Each&& each) {
    if constexpr (sizeof(TCHAR) == 1) {
        const std::string text(value.begin(), value.end());
        for (size_t i = 0; i < text.size();) each(NextFromUtf8(text, i));
    } else {
        const std::u16string text(value.begin(), value.end());
        for (size_t i = 0; i < text.size();) each(NextFromUtf16(text, i));
    }
}

}  // namespace

std::string JsonString(const CString& value, bool& exact) {
    exact = true;
    std::string out = "\"";
    ForEachCharacter(value, [&](char32_t c) {
        if (c == kBad) {
            exact = false;
            AppendUtf8(out, kReplacement);
        } else {
            AppendEscaped(out, c);
        }
    });
    out += '"';
    return out;
}

std::string NativeHex(const CString& value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const TCHAR unit : value) {
        const auto bits = static_cast<uint32_t>(static_cast<std::make_unsigned_t<TCHAR>>(unit));
        for (size_t k = 0; k < sizeof(TCHAR) && k < 4; ++k) {
            const uint32_t byte = (bits >> (8 * k)) & 0xFF;
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 0xF];
        }
    }
    return hex;
}

JsonLine::JsonLine(const char* event) : m_text("{\"event\":\"") {
    m_text += event;
    m_text += '"';
}

void JsonLine::Name(const char* name) {
    m_text += ",\"";
    m_text += name;
    m_text += "\":";
}

JsonLine& JsonLine::Text(const char* name, const CString& value) {
    bool exact = true;
    const std::string text = JsonString(value, exact);
    Name(name);
    m_text += text;
    if (!exact) {
        m_text += ",\"";
        m_text += name;
        m_text += "_hex\":\"" + NativeHex(value) + "\"";
    }
    return *this;
}

JsonLine& JsonLine::Number(const char* name, uint64_t value) {
    Name(name);
    m_text += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Real(const char* name, double value) {
    Name(name);
    char number[32];
    std::snprintf(number, sizeof number, "%.3f", std::isfinite(value) ? value : 0.0);
    m_text += number;
    return *this;
}

JsonLine& JsonLine::Bool(const char* name, bool value) {
    Name(name);
    m_text += value ? "true" : "false";
    return *this;
}

std::string JsonLine::Done() const { return m_text + "}\n"; }
