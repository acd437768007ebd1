// The lossless round trip of Linux names through UTF-16: any byte string is a possible Linux file
// name, so none may change on the way. Windows names are UTF-16 already and take no such trip.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cstring.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::HexDump;

// Every string of one and two bytes, and random longer ones.
TEST(Utf16Conversion, EveryByteStringComesBackUnchanged) {
    int failures = 0;
    const auto check = [&](const std::string& bytes) {
        if (FromUtf16(ToUtf16(bytes)) != bytes && ++failures <= 5) {
            ADD_FAILURE() << "changed: " << HexDump(bytes);
        }
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    std::mt19937 random(20240611);
    // Bytes drawn mostly from the ranges that make and break UTF-8 sequences.
    const unsigned char kBytes[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes) c = static_cast<char>(kBytes[random() % sizeof kBytes]);
        check(bytes);
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
