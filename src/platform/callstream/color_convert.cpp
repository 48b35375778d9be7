/*
 * Converts pictures between packed RGBA, four bytes a pixel, and planar I420, where each 2 x 2
 * block shares one U and one V sample. Going to I420 takes two rows at a time, since a chroma
 * sample needs both; coming back takes one row and reads each chroma row twice. Along a row, SSE2
 * handles 16 pixels a step where available and the plain helpers finish the rest. Both paths must
 * round alike, so a change to a weight or a rounding term in one has to be made in the other.
 */
#include "src/platform/callstream/color_convert.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace callstream {

// BT.601 limited range. Forward, scaled by 256, chroma from the 2 x 2 mean:
//   Y  = ( 66 R + 129 G +  25 B + 128) / 256 + 16
//   Cb = (-38 R -  74 G + 112 B + 128) / 256 + 128
//   Cr = (112 R -  94 G -  18 B + 128) / 256 + 128
// Back, scaled by 64 (so every step fits in 16 bits), with C = Y - 16,
// D = Cb - 128, E = Cr - 128:
//   R = (74.5 C + 102 E + 32) / 64
//   G = (74.5 C -  25 D - 52 E + 32) / 64
//   B = (74.5 C + 129 D + 32) / 64
// The vector paths compute exactly these integers; the plain ones below also
// do the ends of rows the vectors do not reach, and everything on machines
// without SSE2.

namespace {

// The weights add up to 220, so the result stays within 16 to 235 and the cast loses nothing:
// white gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235, and black gives 16.
inline std::uint8_t luma(int r, int g, int b)
{
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

inline std::uint8_t clamp_byte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// The 2 x 2 block at `top` and `bottom` (two pixels each).
inline void convert_block(std::uint8_t const* top, std::uint8_t const* bottom, std::uint8_t* y0, std::uint8_t* y1,
    std::uint8_t* u, std::uint8_t* v)
{
    // A pixel is four bytes, so the second one starts at index 4. Alpha, at 3 and 7, is not read.
    y0[0] = luma(top[0], top[1], top[2]);
    y0[1] = luma(top[4], top[5], top[6]);
    y1[0] = luma(bottom[0], bottom[1], bottom[2]);
    y1[1] = luma(bottom[4], bottom[5], bottom[6]);
    // Adding 2 before the shift rounds to nearest: 10, 10, 11, 11 sum to 42, and 44 >> 2 is 11.
    int r = (top[0] + top[4] + bottom[0] + bottom[4] + 2) >> 2;
    int g = (top[1] + top[5] + bottom[1] + bottom[5] + 2) >> 2;
    int b = (top[2] + top[6] + bottom[2] + bottom[6] + 2) >> 2;
    *u = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    *v = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Here 1192 is 74.5 * 16, the luma offset already scaled, and 32 rounds the later shift by 6. With
// neutral chroma (128), y = 16 gives 32 >> 6 = 0 and y = 235 gives 16347 >> 6 = 255.
inline void convert_pixel(int y, int u, int v, std::uint8_t* out)
{
    int c = 74 * y + (y >> 1) - 1192 + 32;
    int d = u - 128;
    int e = v - 128;
    // Strong chroma leaves the byte range, so each channel is clamped: y = 16 with v = 16 gives
    // (32 - 11424) >> 6 = -178, which becomes 0.
    out[0] = clamp_byte((c + 102 * e) >> 6);
    out[1] = clamp_byte((c - 25 * d - 52 * e) >> 6);
    out[2] = clamp_byte((c + 129 * d) >> 6);
    // I420 carries no alpha, so every pixel comes out opaque.
    out[3] = 255;
}

#if defined(__SSE2__)

// R, G and B of 8 pixels (two registers of 4) as 16-bit lanes.
inline void split_channels(__m128i first, __m128i second, __m128i& r, __m128i& g, __m128i& b)
{
    // In a little-endian 32-bit lane R is the lowest byte, then G, B and alpha. Masked values are
    // at most 255, so the signed pack leaves them unchanged.
    __m128i const byte = _mm_set1_epi32(0xff);
    r = _mm_packs_epi32(_mm_and_si128(first, byte), _mm_and_si128(second, byte));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, 8), byte), _mm_and_si128(_mm_srli_epi32(second, 8), byte));
    b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, 16), byte),
        _mm_and_si128(_mm_srli_epi32(second, 16), byte));
}

// Luma of 8 pixels. The weighted sum stays below 2^16, so unsigned 16-bit
// lanes hold it.
inline __m128i luma8(__m128i r, __m128i g, __m128i b)
{
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(25)));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    // The shift must be logical: white sums to 56228, which has the top bit set, and an arithmetic
    // shift would treat it as negative.
    return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

// Sums of neighbouring lanes of 8 (a row pair already added), as 4 32-bit lanes.
inline __m128i pair_sums(__m128i column_sums)
{
    // Each 32-bit lane holds two 16-bit column sums of at most 510; the mask takes the even column
    // and the shift the odd one.
    return _mm_add_epi32(_mm_and_si128(column_sums, _mm_set1_epi32(0xffff)), _mm_srli_epi32(column_sums, 16));
}

// The 2 x 2 means of 16 columns of a row pair: 8 lanes.
inline __m128i block_means(__m128i top_left, __m128i top_right, __m128i bottom_left, __m128i bottom_right)
{
    __m128i left = pair_sums(_mm_add_epi16(top_left, bottom_left));
    __m128i right = pair_sums(_mm_add_epi16(top_right, bottom_right));
    // Packing puts the four left blocks before the four right ones, keeping column order. A block
    // sum is at most 1020, so the signed pack does not saturate. The 2 rounds as in convert_block.
    return _mm_srli_epi16(_mm_add_epi16(_mm_packs_epi32(left, right), _mm_set1_epi16(2)), 2);
}

// Each set of weights sums to zero, so grey gives exactly 128. The sums stay within about 28700
// either way, which fits signed lanes, and the shift is arithmetic because they can be negative.
inline __m128i chroma8(__m128i r, __m128i g, __m128i b, short kr, short kg, short kb)
{
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(kr)), _mm_mullo_epi16(g, _mm_set1_epi16(kg)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(kb)));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    return _mm_add_epi16(_mm_srai_epi16(sum, 8), _mm_set1_epi16(128));
}

// 16 columns of a row pair.
inline void convert_16(std::uint8_t const* top, std::uint8_t const* bottom, std::uint8_t* y0, std::uint8_t* y1,
    std::uint8_t* u, std::uint8_t* v)
{
    auto load = [](std::uint8_t const* p) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(p)); };
    __m128i tr[2], tg[2], tb[2], br[2], bg[2], bb[2];
    // Each load takes four pixels, so index 0 holds columns 0 to 7 and index 1 columns 8 to 15.
    // Every call reads 64 bytes of each row.
    split_channels(load(top), load(top + 16), tr[0], tg[0], tb[0]);
    split_channels(load(top + 32), load(top + 48), tr[1], tg[1], tb[1]);
    split_channels(load(bottom), load(bottom + 16), br[0], bg[0], bb[0]);
    split_channels(load(bottom + 32), load(bottom + 48), br[1], bg[1], bb[1]);

    auto store = [](std::uint8_t* p, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), value); };
    store(y0, _mm_packus_epi16(luma8(tr[0], tg[0], tb[0]), luma8(tr[1], tg[1], tb[1])));
    store(y1, _mm_packus_epi16(luma8(br[0], bg[0], bb[0]), luma8(br[1], bg[1], bb[1])));

    __m128i r = block_means(tr[0], tr[1], br[0], br[1]);
    __m128i g = block_means(tg[0], tg[1], bg[0], bg[1]);
    __m128i b = block_means(tb[0], tb[1], bb[0], bb[1]);
    __m128i cb = chroma8(r, g, b, -38, -74, 112);
    __m128i cr = chroma8(r, g, b, 112, -94, -18);
    // Sixteen columns give eight chroma samples, so only the low half is stored; a full store
    // would write past them.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(cb, cb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(cr, cr));
}

// 16 pixels of a row from 16 luma and 8 of each chroma.
inline void convert_16_back(std::uint8_t const* y, std::uint8_t const* u, std::uint8_t const* v, std::uint8_t* out)
{
    __m128i const zero = _mm_setzero_si128();
    __m128i luma = _mm_loadu_si128(reinterpret_cast<__m128i const*>(y));
    // Eight chroma bytes are widened to 16 bits by interleaving with zero, then centred to -128 to
    // 127. The largest product below, 129 * 128, still fits a signed lane.
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(u)), zero),
        _mm_set1_epi16(128));
    __m128i e = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(v)), zero),
        _mm_set1_epi16(128));
    __m128i red = _mm_mullo_epi16(e, _mm_set1_epi16(102));
    __m128i green = _mm_add_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(-25)), _mm_mullo_epi16(e, _mm_set1_epi16(-52)));
    __m128i blue = _mm_mullo_epi16(d, _mm_set1_epi16(129));

    __m128i channel[3][2];
    for (int half = 0; half < 2; ++half) {
        __m128i yy = half ? _mm_unpackhi_epi8(luma, zero) : _mm_unpacklo_epi8(luma, zero);
        // Multiplying by 74 and adding half of yy makes 74.5 with the same truncation as
        // convert_pixel.
        __m128i c = _mm_add_epi16(_mm_mullo_epi16(yy, _mm_set1_epi16(74)), _mm_srli_epi16(yy, 1));
        c = _mm_add_epi16(c, _mm_set1_epi16(32 - 1192));
        // Each chroma term serves two neighbouring pixels. Saturating adds:
        // only blue can pass 2^15, where the true value is far above 255.
        auto spread = [half](__m128i term) {
            return half ? _mm_unpackhi_epi16(term, term) : _mm_unpacklo_epi16(term, term);
        };
        channel[0][half] = _mm_srai_epi16(_mm_adds_epi16(c, spread(red)), 6);
        channel[1][half] = _mm_srai_epi16(_mm_adds_epi16(c, spread(green)), 6);
        // The extreme is y = 255 with d = 127: 17837 + 16383 = 34220 saturates to 32767, and 32767
        // >> 6 = 511 still packs to 255. A wrapping add would turn it negative, hence black.
        channel[2][half] = _mm_srai_epi16(_mm_adds_epi16(c, spread(blue)), 6);
    }
    // The unsigned saturating pack does the work of clamp_byte.
    __m128i r = _mm_packus_epi16(channel[0][0], channel[0][1]);
    __m128i g = _mm_packus_epi16(channel[1][0], channel[1][1]);
    __m128i b = _mm_packus_epi16(channel[2][0], channel[2][1]);
    __m128i a = _mm_set1_epi8(static_cast<char>(0xff));
    // Interleaving bytes gives R G and B A pairs; interleaving those pairs as 16-bit units then
    // gives R G B A in pixel order.
    __m128i rg_low = _mm_unpacklo_epi8(r, g), rg_high = _mm_unpackhi_epi8(r, g);
    __m128i ba_low = _mm_unpacklo_epi8(b, a), ba_high = _mm_unpackhi_epi8(b, a);
    auto store = [](std::uint8_t* p, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), value); };
    store(out, _mm_unpacklo_epi16(rg_low, ba_low));
    store(out + 16, _mm_unpackhi_epi16(rg_low, ba_low));
    store(out + 32, _mm_unpacklo_epi16(rg_high, ba_high));
    store(out + 48, _mm_unpackhi_epi16(rg_high, ba_high));
}

// Tied to the width that convert_16 and convert_16_back are written for. Being even, it also
// leaves the plain loops starting on a chroma boundary.
constexpr std::uint32_t vector_pixels = 16;

#endif

} // namespace

// Chroma dimensions round up, so an odd edge still has samples: 5 x 3 needs 15 luma bytes and two
// planes of 3 * 2, 27 in all.
std::size_t i420_size(std::uint32_t width, std::uint32_t height)
{
    std::size_t chroma = std::size_t((width + 1) / 2) * ((height + 1) / 2);
    return std::size_t(width) * height + 2 * chroma;
}

// Lays the planes out back to back without padding, matching i420_size, which is the room data
// must have. For 5 x 3, U starts at 15 and V at 21. The result only points into data.
I420Planes i420_planes(std::uint8_t* data, std::uint32_t width, std::uint32_t height)
{
    std::ptrdiff_t chroma_width = (width + 1) / 2;
    std::ptrdiff_t chroma = chroma_width * ((height + 1) / 2);
    std::uint8_t* u = data + std::ptrdiff_t(width) * height;
    return { data, u, u + chroma, width, chroma_width };
}

void rgba_to_i420(std::uint8_t const* rgba, std::uint32_t width, std::uint32_t height, I420Planes out)
{
    std::size_t const row_bytes = std::size_t(width) * 4;
    for (std::uint32_t row = 0; row + 1 < height; row += 2) {
        std::uint8_t const* top = rgba + row * row_bytes;
        std::uint8_t const* bottom = top + row_bytes;
        // The planes advance by the caller's strides, while RGBA rows are taken as packed with no
        // gap.
        std::uint8_t* y0 = out.y + std::ptrdiff_t(row) * out.y_stride;
        std::uint8_t* y1 = y0 + out.y_stride;
        std::uint8_t* u = out.u + std::ptrdiff_t(row / 2) * out.uv_stride;
        std::uint8_t* v = out.v + std::ptrdiff_t(row / 2) * out.uv_stride;
        std::uint32_t x = 0;
#if defined(__SSE2__)
        // With a width of 38, the vectors cover columns 0 to 31 and the blocks 32 to 37.
        for (; x + vector_pixels <= width; x += vector_pixels)
            convert_16(top + 4 * x, bottom + 4 * x, y0 + x, y1 + x, u + x / 2, v + x / 2);
#endif
        for (; x + 1 < width; x += 2)
            convert_block(top + 4 * x, bottom + 4 * x, y0 + x, y1 + x, u + x / 2, v + x / 2);
    }
}

void i420_to_rgba(ConstI420Planes in, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba)
{
    for (std::uint32_t row = 0; row < height; ++row) {
        std::uint8_t const* y = in.y + std::ptrdiff_t(row) * in.y_stride;
        std::uint8_t const* u = in.u + std::ptrdiff_t(row / 2) * in.uv_stride;
        std::uint8_t const* v = in.v + std::ptrdiff_t(row / 2) * in.uv_stride;
        std::uint8_t* out = rgba + std::size_t(row) * width * 4;
        std::uint32_t x = 0;
#if defined(__SSE2__)
        for (; x + vector_pixels <= width; x += vector_pixels)
            convert_16_back(y + x, u + x / 2, v + x / 2, out + 4 * x);
#endif
        // Goes pixel by pixel, so odd widths work too: the five pixels of a row 5 wide use chroma
        // samples 0, 0, 1, 1, 2.
        for (; x < width; ++x)
            convert_pixel(y[x], u[x / 2], v[x / 2], out + 4 * x);
    }
}

} // namespace callstream
