// Newline-delimited JSON for scripts that drive kestrova-split (--json).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cstring.h"

// One JSON object on one line, built field by field in the order given. Text fields take native
// text: a path or name that is not valid Unicode (bytes that are not UTF-8 on Linux, a lone
// surrogate on Windows) is written with U+FFFD in the place of each bad unit, and a second field,
// the name with "_hex" appended, gives its exact native units in hexadecimal (the bytes on Linux,
// UTF-16LE on Windows), so that nothing is lost and every JSON parser reads the line. Only valid
// UTF-8 ever reaches the JSON library.
class JsonLine {
  public:
    explicit JsonLine(const char* event);
    JsonLine& Text(const char* name, const CString& value);
    JsonLine& Number(const char* name, uint64_t value);
    // A number of seconds and the like, rounded to thousandths.
    JsonLine& Real(const char* name, double value);
    JsonLine& Bool(const char* name, bool value);
    // The object, closed, with its line end.
    std::string Done() const;

  private:
    nlohmann::ordered_json m_object;
};

// `value` as valid UTF-8; `exact` is false where the text is not valid Unicode and the result
// holds U+FFFD in the place of its bad units.
std::string UnicodeText(const CString& value, bool& exact);

// The exact native units of `value` in lower-case hexadecimal: its bytes on Linux, its UTF-16
// code units little-endian on Windows.
std::string NativeHex(const CString& value);
