#include <windows.h>

#include "platform/cstring.h"

// On Windows native text is UTF-16 already: the conversions to UTF-16 only change the unit type.
std::u16string ToUtf16(const CString& text) { return std::u16string(text.begin(), text.end()); }

CString FromUtf16(const std::u16string& text) { return CString(text.begin(), text.end()); }

std::string ToUtf8(const CString& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

CString FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    CString out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

CString ToDecimal(long long value) { return std::to_wstring(value); }

size_t CharBoundaryAtOrBefore(const CString& text, size_t limit) {
    if (limit >= text.size()) return text.size();
    // A low surrogate at the limit belongs to the high surrogate before it.
    const wchar_t next = text[limit];
    return (limit > 0 && next >= 0xDC00 && next <= 0xDFFF) ? limit - 1 : limit;
}
