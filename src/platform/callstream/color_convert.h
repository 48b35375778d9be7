#pragma once

// Conversions between straight RGBA (8 bits per channel) and I420, the
// planar 4:2:0 layout H.264 codes, with BT.601 limited-range coefficients
// (luma 16..235, chroma 16..240) in fixed point, one row or row pair at a
// time. The encoder and decoder of this library use them; they are public so
// the benchmarks can time them alone.
//
// Callers check sizes: these functions trust that every plane and the RGBA
// buffer hold the picture they are told about.

#include <cstddef>
#include <cstdint>

namespace callstream {

// The planes of an I420 picture of width x height: full-size luma, then
// chroma planes of ((width + 1) / 2) x ((height + 1) / 2).
struct I420Planes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    std::ptrdiff_t y_stride = 0;
    std::ptrdiff_t uv_stride = 0;
};

struct ConstI420Planes {
    std::uint8_t const* y = nullptr;
    std::uint8_t const* u = nullptr;
    std::uint8_t const* v = nullptr;
    std::ptrdiff_t y_stride = 0;
    std::ptrdiff_t uv_stride = 0;
};

// Each chroma sample is taken from the mean colour of its 2 x 2 block.
// `width` and `height` must be even: the encoder only accepts even sizes.
void rgba_to_i420(std::uint8_t const* rgba, std::uint32_t width, std::uint32_t height, I420Planes out);

// Any size, odd ones included (a received stream may crop to one).
// Alpha is 255.
void i420_to_rgba(ConstI420Planes in, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba);

// Bytes of a tightly packed I420 picture, and its planes inside `data`.
std::size_t i420_size(std::uint32_t width, std::uint32_t height);
I420Planes i420_planes(std::uint8_t* data, std::uint32_t width, std::uint32_t height);

} // namespace callstream
