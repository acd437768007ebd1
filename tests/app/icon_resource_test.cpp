// The application icon file that the resource script compiles into icon group 128, and the PNG
// icons installed for Linux desktops: every image is where the directory says, of the size and
// colour depth it claims, and its data is a well-formed bitmap or PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads the icon file and the desktop PNGs from the source tree as raw bytes and checks them field
// by field, without an image library. The IconFile fixture decodes the directory into entries
// before each test, and the tests then follow these entries to the image data. Small helpers
// assemble integers from bytes, little-endian for the icon and its bitmaps and big-endian for PNG.
// They do not check bounds, so a size assertion has to come before the reads.
const std::string kSourceDir = KESTROVA_SOURCE_DIR;

std::string ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The casts to uint8_t matter: a plain char may be signed, and 0x80 would then spread ones over
// the higher bits. The bytes 04 01 give 0x0104.
uint32_t Le16(const std::string& d, size_t at) {
    return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8;
}
uint32_t Le32(const std::string& d, size_t at) { return Le16(d, at) | Le16(d, at + 2) << 16; }
uint32_t Be32(const std::string& d, size_t at) {
    // The top byte is widened before the shift, as a shift by 24 in int could reach the sign bit.
    // The bytes 00 00 01 00 give 256.
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 |
           static_cast<uint8_t>(d[at + 1]) << 16 | static_cast<uint8_t>(d[at + 2]) << 8 |
           static_cast<uint8_t>(d[at + 3]);
}

// Checks a PNG stream: the signature, an IHDR of size x size in 8-bit RGBA first, and IEND last.
void ExpectPng(const std::string& png, uint32_t size, const std::string& what) {
    SCOPED_TRACE(what);
    // The least a PNG needs here: 8 bytes of signature, 25 of IHDR chunk (length 4, type 4, data
    // 13, checksum 4) and 12 of IEND. A failed assertion leaves only this function, and the caller
    // goes on.
    ASSERT_GE(png.size(), 8u + 25u + 12u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(Be32(png, 8), 13u) << "IHDR length";
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(Be32(png, 16), size) << "width";
    EXPECT_EQ(Be32(png, 20), size) << "height";
    EXPECT_EQ(static_cast<uint8_t>(png[24]), 8) << "bit depth";
    EXPECT_EQ(static_cast<uint8_t>(png[25]), 6) << "colour type (RGBA)";
    // IEND carries no data, so its bytes are fixed: length 0, the type and the checksum. The
    // explicit 12 keeps the leading zeros in the string.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

// A directory entry after decoding: a stored size of 0 is already 256 here, and offset counts from
// the start of the file.
struct IconEntry {
    uint32_t size;
    uint32_t bitCount;
    uint32_t colourCount;
    uint32_t planes;
    uint32_t bytes;
    uint32_t offset;
};

class IconFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_data = ReadBinary(kSourceDir + "/app/res/kestrova.ico");
        ASSERT_GE(m_data.size(), 6u) << "app/res/kestrova.ico is missing or truncated";
        ASSERT_EQ(Le16(m_data, 0), 0u) << "reserved";
        ASSERT_EQ(Le16(m_data, 2), 1u) << "resource type (icon)";
        const uint32_t count = Le16(m_data, 4);
        // The header takes 6 bytes and each entry 16, so 13 entries need 214. This check covers
        // the reads in the loop.
        ASSERT_GE(m_data.size(), 6u + 16u * count) << "directory runs past the end of the file";
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = 6 + 16 * i;
            const uint8_t width = static_cast<uint8_t>(m_data[at]);
            const uint8_t height = static_cast<uint8_t>(m_data[at + 1]);
            ASSERT_EQ(width, height) << "entry " << i << " is not square";
            EXPECT_EQ(static_cast<uint8_t>(m_data[at + 3]), 0) << "entry " << i << " reserved";
            // Follows the field order of IconEntry, not of the file, where the planes at +4 come
            // before the bit count at +6.
            m_entries.push_back({width == 0 ? 256u : width, Le16(m_data, at + 6),
                                 static_cast<uint8_t>(m_data[at + 2]), Le16(m_data, at + 4),
                                 Le32(m_data, at + 8), Le32(m_data, at + 12)});
        }
    }

    // An offset beyond the end makes substr throw; a length beyond it gives a shorter string,
    // which the size checks of the callers catch.
    std::string Image(const IconEntry& e) const { return m_data.substr(e.offset, e.bytes); }

    std::string m_data;
    std::vector<IconEntry> m_entries;
};

TEST_F(IconFile, HoldsThirteenImagesInThreeColourDepths) {
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (const auto& e : m_entries) {
        found.emplace_back(e.size, e.bitCount);
        EXPECT_EQ(e.planes, 1u) << e.size << " px, " << e.bitCount << " bpp";
        // 256 colours do not fit the one-byte field, so only the 4-bit images state their count.
        EXPECT_EQ(e.colourCount, e.bitCount == 4 ? 16u : 0u)
            << e.size << " px, " << e.bitCount << " bpp";
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {48, 4}, {32, 4},   {24, 4},  {16, 4},  {48, 8},  {32, 8},  {24, 8},
        {16, 8}, {256, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32},
    };
    // Both lists are sorted, so the order in the directory is left open, but a missing or doubled
    // image still shows.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST_F(IconFile, ImagesLieInsideTheFileAfterTheDirectoryWithoutOverlapping) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const auto& e : m_entries) {
        SCOPED_TRACE(std::to_string(e.size) + " px, " + std::to_string(e.bitCount) + " bpp");
        EXPECT_GT(e.bytes, 0u);
        EXPECT_GE(e.offset, 6u + 16u * m_entries.size());
        // Added in 64 bits, as two large 32-bit values could wrap and appear to lie inside the
        // file.
        EXPECT_LE(uint64_t{e.offset} + e.bytes, m_data.size());
        spans.emplace_back(e.offset, uint64_t{e.offset} + e.bytes);
    }
    std::sort(spans.begin(), spans.end());
    // With the spans sorted by start, comparing neighbours is enough. An image may begin exactly
    // where the one before ends, and gaps are allowed.
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "images overlap at " << spans[i].first;
}

// Bitmap images: a 40-byte header with twice the height (colour rows, then the AND mask), the
// palette, then exactly the colour rows and the mask rows, each padded to four bytes. The mask
// must show some of the picture and leave some of it transparent, and a 32-bit image's alpha
// must agree with it.
TEST_F(IconFile, BitmapImagesParse) {
    for (const auto& e : m_entries) {
        // The 256 px image is a PNG and has its own test.
        if (e.size == 256) continue;
        SCOPED_TRACE(std::to_string(e.size) + " px, " + std::to_string(e.bitCount) + " bpp");
        const std::string dib = Image(e);
        ASSERT_GE(dib.size(), 40u);
        EXPECT_EQ(Le32(dib, 0), 40u) << "header size";
        EXPECT_EQ(Le32(dib, 4), e.size) << "width";
        EXPECT_EQ(Le32(dib, 8), 2 * e.size) << "height (colour rows and mask rows)";
        EXPECT_EQ(Le16(dib, 12), 1u) << "planes";
        // An assertion, since the layout computed below depends on the bit count.
        ASSERT_EQ(Le16(dib, 14), e.bitCount) << "bit count";
        EXPECT_EQ(Le32(dib, 16), 0u) << "compression";

        // A stored count of 0 means the full palette, 16 colours at 4 bits and 256 at 8; deeper
        // images have none.
        const uint32_t paletteColours =
            e.bitCount > 8 ? 0 : (Le32(dib, 32) != 0 ? Le32(dib, 32) : 1u << e.bitCount);
        // Rounds the bits of a row up to whole 32-bit units: 24 px at 4 bits are 96 bits, so 12
        // bytes, and a 24 px mask row takes 4.
        const size_t colourStride = (e.size * e.bitCount + 31) / 32 * 4;
        const size_t maskStride = (e.size + 31) / 32 * 4;
        const size_t colourAt = 40 + 4 * paletteColours;
        const size_t maskAt = colourAt + colourStride * e.size;
        // For 16 px at 4 bits: 40 + 64 + 8 * 16 puts the mask at 232, and 4 * 16 more make 296.
        // The exact size also keeps the pixel reads below within the data.
        ASSERT_EQ(dib.size(), maskAt + maskStride * e.size);

        size_t transparent = 0;
        for (uint32_t y = 0; y < e.size; ++y) {
            for (uint32_t x = 0; x < e.size; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. A set bit
                // means transparent.
                const bool clear =
                    (static_cast<uint8_t>(dib[maskAt + y * maskStride + x / 8]) >> (7 - x % 8)) & 1;
                transparent += clear;
                const size_t row = colourAt + y * colourStride;
                if (e.bitCount == 32) {
                    // Pixels are stored as blue, green, red, alpha, so alpha is the fourth byte.
                    const uint8_t alpha = static_cast<uint8_t>(dib[row + 4 * x + 3]);
                    ASSERT_EQ(clear, alpha < 128) << "pixel " << x << ", " << y;
                } else if (!clear) {
                    // Two 4-bit pixels share a byte, the left one in the high half: x = 5 is the
                    // low half of byte 2.
                    const uint8_t index =
                        e.bitCount == 8
                            ? static_cast<uint8_t>(dib[row + x])
                            : (static_cast<uint8_t>(dib[row + x / 2]) >> (x % 2 == 0 ? 4 : 0)) &
                                  0x0f;
                    ASSERT_LT(index, paletteColours) << "pixel " << x << ", " << y;
                }
            }
        }
        EXPECT_GT(transparent, 0u) << "no transparent pixel";
        EXPECT_LT(transparent, size_t{e.size} * e.size) << "no visible pixel";
    }
}

TEST_F(IconFile, TheLargeImageIsPng) {
    size_t pngs = 0;
    for (const auto& e : m_entries) {
        if (e.size != 256) continue;
        ++pngs;
        ExpectPng(Image(e), 256, "256 px icon image");
    }
    // Without this count the test would pass on a file that has no 256 px image.
    EXPECT_EQ(pngs, 1u);
}

TEST(DesktopIcons, EveryHicolorSizeIsAPngOfThatSize) {
    for (uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const std::string path =
            kSourceDir + "/app/linux/icons/hicolor/" + dir + "/apps/kestrova.png";
        const std::string png = ReadBinary(path);
        // Ends the whole test, so the sizes after a missing file are not checked in that run.
        ASSERT_FALSE(png.empty()) << path << " is missing or empty";
        ExpectPng(png, size, path);
    }
}

}  // namespace
