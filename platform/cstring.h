// The platform's native string for paths and texts: UTF-16 on Windows, UTF-8 bytes on Linux.
#pragma once

#include <string>

#ifdef _WIN32
#include <tchar.h>
#else
using TCHAR = char;
#define _T(x) x
#endif

// Paths and texts are std::basic_string of the platform's path character. On Linux this holds the
// exact bytes of a file name, so any name round-trips even when it is not valid UTF-8.
using CString = std::basic_string<TCHAR>;

// The separator that joins a folder and a name.
constexpr TCHAR kPathSeparator =
#ifdef _WIN32
    L'\\';
#else
    '/';
#endif

// Converts native text to UTF-16 for formats that are UTF-16 (the manifest, the window toolkit).
// On Linux, bytes that are not valid UTF-8 become the lone low surrogates U+DC80..U+DCFF, so the
// conversion loses nothing and FromUtf16 gives the original bytes back.
std::u16string ToUtf16(const CString& text);
CString FromUtf16(const std::u16string& text);

// Converts native text to UTF-8 for terminals and logs (invalid bytes pass through unchanged).
std::string ToUtf8(const CString& text);
CString FromUtf8(const std::string& text);

// Decimal text of a number, in the native character type.
CString ToDecimal(long long value);

// The longest prefix of `text` of at most `limit` units that ends between two characters: never
// inside a UTF-8 sequence (Linux) or between the two halves of a surrogate pair (Windows).
size_t CharBoundaryAtOrBefore(const CString& text, size_t limit);
