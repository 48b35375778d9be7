// Image dimensions from headers: real headers of each format, and headers
// that are cut short or lie.

#include "src/platform/store/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns pairs of hex digits into bytes, so "ffd8" gives 255 and 216. An odd last digit is dropped,
// and writing the bound as i + 1 keeps an empty string from underflowing.
std::vector<std::uint8_t> hex(std::string_view digits)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Written by common encoders (the JPEG cut after its frame header).
constexpr std::string_view real_png = "89504e470d0a1a0a0000000d4948445200000007000000050806000000899af6d80000003149444154089963f80f060c400825c10c06100233c99464606880483780396049107de7ce1dec922c2c2cff535353ff03007d83587d5a8944c20000000049454e44ae426082";
// The frame header after ffc0 stores height before width: 0005, then 0007, for an image 7 wide and
// 5 high.
constexpr std::string_view real_jpeg = "ffd8ffe000104a46494600010100000100010000ffdb0043000503040404030504040405050506070c08070707070f0b0b090c110f1212110f111113161c1713141a1511111821181a1d1d1f1f1f13172224221e241c1e1f1effdb0043010505050706070e08080e1e1411141e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1effc00011080005000703011100";
// After the start code 9d012a come two little-endian values: 4001 is 320 and f000 is 240.
constexpr std::string_view real_webp_lossy = "5249464652110000574542505650382046110000305b009d012a4001f0003e3d1e8a";
// After the 2f byte, width - 1 and height - 1 are packed into 14 bits each, lowest bits first.
// 2bc13100 reads as 0x31c12b: the low 14 bits are 299 and the next 14 are 199, so 300 × 200.
constexpr std::string_view real_webp_lossless = "52494646ee110000574542505650384ce21100002f2bc131005579610080d962";
constexpr std::string_view real_gif = "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b";
// BITMAPINFOHEADER for 3 × 2, then the same stored top-down (height -2).
constexpr std::string_view bmp_3x2 = "424d4e000000000000003600000028000000030000000200000001001800";
constexpr std::string_view bmp_top_down = "424d4e00000000000000360000002800000003000000feffffff01001800";
// The size is stored less one in three little-endian bytes: 1f0300 is 799 and 2a0200 is 554, so
// 800 × 555.
constexpr std::string_view webp_extended = "52494646000000005745425056503858"
                                           "0a000000100000001f03002a0200";

TEST(Sniff, MeasuresEachFormatFromItsHeader)
{
    // A JPEG whose frame header sits behind 40 KB of metadata.
    auto exif_first = hex("ffd8ffe1");
    // 0x9c40 is 40000 and includes its own two bytes, hence the - 2 in the resize. The frame
    // header then starts at byte 40004, which a sniffer reaches by following segment lengths, not
    // by looking at a short prefix.
    exif_first.push_back(0x9c);
    exif_first.push_back(0x40);
    exif_first.resize(exif_first.size() + 0x9c40 - 2, 0);
    for (auto b : hex("ffc0001108009600c8030111"))
        exif_first.push_back(b);

    struct Case {
        char const* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t w, h;
    };
    // 0 × 0 stands for "not measured", and a header that is half right gets it too: the PNG cut to
    // 20 bytes still has its width of 7 but no height. The segment of length 1 is impossible
    // because a length counts its own two bytes; the plausible frame header behind it must not be
    // used.
    Case const cases[] = {
        { "png", hex(real_png), 7, 5 },
        { "jpeg", hex(real_jpeg), 7, 5 },
        { "jpeg after a large metadata segment", exif_first, 200, 150 },
        { "webp lossy", hex(real_webp_lossy), 320, 240 },
        { "webp lossless", hex(real_webp_lossless), 300, 200 },
        { "webp extended", hex(webp_extended), 800, 555 },
        { "gif", hex(real_gif), 1, 1 },
        { "bmp", hex(bmp_3x2), 3, 2 },
        { "bmp top-down", hex(bmp_top_down), 3, 2 },
        { "png cut inside its header", hex(real_png.substr(0, 40)), 0, 0 },
        { "png of height 0", hex("89504e470d0a1a0a0000000d494844520000000700000000"), 0, 0 },
        { "jpeg whose data starts before any frame header", hex("ffd8ffdb0004aaaaffda000c"), 0, 0 },
        { "jpeg segment running past the end", hex("ffd8ffe1ffff0000"), 0, 0 },
        { "jpeg segment of impossible length", hex("ffd8ffe10001ffc0001108009600c8"), 0, 0 },
        { "webp lossy without its start code", hex("5249464652110000574542505650382046110000305b00000000400120"), 0, 0 },
        { "bmp of width 0", hex("424d4e000000000000003600000028000000000000000200000001001800"), 0, 0 },
        { "text", { 'h', 'e', 'l', 'l', 'o' }, 0, 0 },
        { "nothing", {}, 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto sniffed = store::sniff_image(c.bytes);
        EXPECT_EQ(sniffed.width, c.w);
        EXPECT_EQ(sniffed.height, c.h);
    }
}

} // namespace
