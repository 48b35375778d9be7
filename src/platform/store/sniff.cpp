/*
 * Recognises an image format by its leading bytes and reads width and height from its header.
 * sniff_image picks the format's reader, which checks that enough bytes are present before it uses
 * the unchecked integer helpers. Most formats keep the size at fixed offsets, while JPEG needs a
 * walk through its segments. Sizes go through measured, and an empty result stands for every
 * failure.
 */
#include "src/platform/store/sniff.h"

#include <cstring>

namespace store {

namespace {

using Bytes = std::span<std::uint8_t const>;

// None of these five helpers checks bounds, so the caller must know that the bytes exist. For the
// bytes 00 00 01 00, be32 gives 256 and le32 gives 65536.
std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t(b[at]) << 8) | b[at + 1]; }
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8); }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le24(Bytes b, std::size_t at) { return le16(b, at) | (std::uint32_t(b[at + 2]) << 16); }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

bool starts_with(Bytes b, std::size_t at, char const* text)
{
    std::size_t n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

SniffResult measured(std::uint64_t w, std::uint64_t h)
{
    // One unusable side empties the whole result, so a caller never sees a width without a height.
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX)
        return {};
    return { static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h) };
}

SniffResult png(Bytes b)
{
    // Signature, then the header chunk must come first.
    if (b.size() < 24 || !starts_with(b, 12, "IHDR"))
        return {};
    auto w = be32(b, 16), h = be32(b, 20);
    // PNG limits its sizes to 31 bits, so a set top bit means a broken header.
    if (w > 0x7fffffffu || h > 0x7fffffffu)
        return {};
    return measured(w, h);
}

SniffResult gif(Bytes b)
{
    if (b.size() < 10)
        return {};
    return measured(le16(b, 6), le16(b, 8));
}

SniffResult bmp(Bytes b)
{
    if (b.size() < 18)
        return {};
    // The header states its own length, which tells the variants apart: 12 has 16-bit sizes, 40 or
    // more has signed 32-bit sizes, and other values are refused.
    auto header = le32(b, 14);
    if (header == 12) { // the old OS/2 header: 16-bit sizes
        if (b.size() < 22)
            return {};
        return measured(le16(b, 18), le16(b, 20));
    }
    if (header < 40 || b.size() < 26)
        return {};
    auto w = static_cast<std::int32_t>(le32(b, 18));
    auto h = static_cast<std::int32_t>(le32(b, 22));
    if (w <= 0 || h == INT32_MIN)
        return {};
    // A negative height means the rows are stored top-down.
    return measured(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h < 0 ? -std::int64_t(h) : h));
}

SniffResult webp(Bytes b)
{
    if (b.size() < 30)
        return {};
    if (starts_with(b, 12, "VP8 ")) {
        // A lossy key frame: three tag bytes, the start code, then 14-bit sizes.
        if (b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a)
            return {};
        // The top two bits of each field are a scaling hint and not part of the size: 0x4280 masks
        // to 0x0280, which is 640.
        return measured(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    }
    if (starts_with(b, 12, "VP8L")) {
        if (b[20] != 0x2f)
            return {};
        auto bits = le32(b, 21);
        // Each side is stored minus one in 14 bits, width lowest, so 0x77c27f holds 639 and 479
        // and measures 640 × 480.
        return measured((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (starts_with(b, 12, "VP8X"))
        return measured(std::uint64_t(le24(b, 24)) + 1, std::uint64_t(le24(b, 27)) + 1);
    return {};
}

// Walks the marker segments up to the first frame header; the compressed
// data is never looked at.
SniffResult jpeg(Bytes b)
{
    // Skips the two-byte start marker, which sniff_image has already matched.
    std::size_t at = 2;
    while (at + 1 < b.size()) {
        if (b[at] != 0xff)
            return {};
        std::uint8_t marker = b[at + 1];
        if (marker == 0xff) { // fill byte
            at += 1;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // no length follows
        if (marker == 0xd9 || marker == 0xda)
            return {}; // the image ends or its data starts with no frame header seen
        if (at + 2 > b.size())
            return {};
        std::size_t length = be16(b, at);
        if (length < 2)
            return {};
        // 0xc4, 0xc8 and 0xcc lie within the range of frame headers but are not frames, so reading
        // a size from them would give nonsense.
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 7 || at + 7 > b.size())
                return {};
            // After the length and one precision byte, the height comes before the width.
            return measured(be16(b, at + 5), be16(b, at + 3));
        }
        // The length includes its own two bytes, so from offset 4 a length of 16 leads to the next
        // marker at 20. A length past the end of the data simply ends the loop.
        at += length;
    }
    return {};
}

} // namespace

SniffResult sniff_image(Bytes bytes)
{
    static constexpr std::uint8_t png_signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0)
        return png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return jpeg(bytes);
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a"))
        return gif(bytes);
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP"))
        return webp(bytes);
    if (starts_with(bytes, 0, "BM"))
        return bmp(bytes);
    return {};
}

} // namespace store
