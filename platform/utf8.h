// The one decoder of UTF-8 (and of UTF-16) text and the one UTF-8 encoder, for every place that
// turns native text into Unicode characters: the conversions of platform/cstring.h and the
// command line's JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a decoder gives for a unit that starts no valid character: a byte that is not UTF-8 (an
// overlong form, an encoded surrogate and a value past U+10FFFF included), or a UTF-16 surrogate
// without its other half. Each such unit is one character of its own.
enum class NotUnicode {
    // The unit kept, so that the text converts back unchanged: a byte b becomes the lone low
    // surrogate U+DC00 + b (what file.txt and Qt hold for a Linux name that is no UTF-8); a lone
    // surrogate stays itself.
    kLoneSurrogate,
    // U+FFFD, which every reader takes; the caller keeps the exact units elsewhere if it needs
    // them (the JSON's "_hex" twin).
    kReplacement,
};

// The character that starts at text[i], moving `i` past it. For a unit that starts none, gives
// what `policy` says, moves one unit on and sets `valid` to false; `valid` is left alone
// otherwise.
char32_t DecodeUtf8(std::string_view text, size_t& i, NotUnicode policy, bool& valid);
char32_t DecodeUtf16(std::u16string_view text, size_t& i, NotUnicode policy, bool& valid);

// Appends `code` as UTF-8. A surrogate code point is written in the three-byte form it would
// have, which no decoder here takes as valid; callers append characters, not surrogates.
void AppendUtf8(std::string& out, char32_t code);
