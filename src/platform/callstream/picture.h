#pragma once

#include <cstdint>
#include <vector>

namespace callstream {

// A decoded picture: straight RGBA, 8 bits per channel, rows top to bottom
// with no padding, alpha always 255.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

} // namespace callstream
