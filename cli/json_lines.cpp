#include "cli/json_lines.h"

#include <cmath>
#include <type_traits>

#include "platform/utf8.h"

namespace {

// Native text is UTF-8 bytes on Linux and UTF-16 units on Windows.
template <class Unit>
void AppendUnicode(std::string& out, const std::basic_string<Unit>& text, bool& exact) {
    if constexpr (sizeof(Unit) == 1) {
        for (size_t i = 0; i < text.size();) {
            AppendUtf8(out, DecodeUtf8(text, i, NotUnicode::kReplacement, exact));
        }
    } else {
        const std::u16string units(text.begin(), text.end());
        for (size_t i = 0; i < units.size();) {
            AppendUtf8(out, DecodeUtf16(units, i, NotUnicode::kReplacement, exact));
        }
    }
}

}  // namespace

std::string UnicodeText(const CString& value, bool& exact) {
    exact = true;
    std::string out;
    out.reserve(value.size());
    AppendUnicode(out, value, exact);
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

JsonLine::JsonLine(const char* event) { m_object["event"] = event; }

JsonLine& JsonLine::Text(const char* name, const CString& value) {
    bool exact = true;
    m_object[name] = UnicodeText(value, exact);
    if (!exact) m_object[std::string(name) + "_hex"] = NativeHex(value);
    return *this;
}

JsonLine& JsonLine::Number(const char* name, uint64_t value) {
    m_object[name] = value;
    return *this;
}

JsonLine& JsonLine::Real(const char* name, double value) {
    // Thousandths, as a reader of a run's seconds needs them; no JSON number is infinite.
    m_object[name] = std::isfinite(value) ? std::round(value * 1000.0) / 1000.0 : 0.0;
    return *this;
}

JsonLine& JsonLine::Bool(const char* name, bool value) {
    m_object[name] = value;
    return *this;
}

std::string JsonLine::Done() const {
    // Strict: the text fields hold valid UTF-8 alone, so a failure here is a fault of this file.
    return m_object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}
