#pragma once

// Synthetic RGBA pictures with the traits that matter to a video coder, for
// the callstream tests and benchmarks: a camera scene (smooth gradients that
// drift, shapes moving across them, edges, fine texture and a little sensor
// noise) and a desktop scene (flat background, a window of dark text-like
// glyph runs that scrolls, a moving pointer).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace synthetic_video {

inline std::uint32_t hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline void put(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y, std::uint8_t r,
    std::uint8_t g, std::uint8_t b)
{
    std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

// Picture `t` of a camera scene; consecutive values of `t` are consecutive
// frames.
inline std::vector<std::uint8_t> camera_frame(std::uint32_t width, std::uint32_t height, int t)
{
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    double const w = width, h = height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            int noise = int(hash(x * 7919 + y * 104729 + std::uint32_t(t) * 1299709) % 5) - 2;
            double fx = (x + 2.0 * t) / w, fy = (y + 1.0 * t) / h;
            int r = int(60 + 150 * fx * (1 - fy * 0.5)) + noise;
            int g = int(40 + 120 * fy + 40 * std::sin(6.28 * fx)) + noise;
            int b = int(90 + 100 * (1 - fx) * fy) + noise;
            put(rgba, width, x, y, std::uint8_t(std::clamp(r, 0, 255)), std::uint8_t(std::clamp(g, 0, 255)),
                std::uint8_t(std::clamp(b, 0, 255)));
        }
    }
    // A disc moving right, a textured box moving down-left, a bar that sweeps.
    double cx = std::fmod(w * 0.2 + 3.0 * t, w), cy = h * 0.4, radius = h * 0.15;
    double bx = w * 0.6 - 2.0 * t, by = std::fmod(h * 0.1 + 2.0 * t, h * 0.6);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < radius * radius) {
                auto shade = std::uint8_t(200 + 40 * (dy / radius));
                put(rgba, width, x, y, shade, std::uint8_t(shade / 2), 30);
            }
            if (x >= bx && x < bx + w * 0.2 && y >= by && y < by + h * 0.25) {
                bool check = ((int(x - bx) / 8) + (int(y - by) / 8)) % 2;
                put(rgba, width, x, y, check ? 230 : 20, check ? 230 : 60, check ? 220 : 120);
            }
            if ((int(x) + 4 * t) % int(w) < 6)
                put(rgba, width, x, y, 250, 250, 250);
        }
    }
    return rgba;
}

// Picture `t` of a desktop: the text in the window scrolls one pixel a frame
// and the pointer moves.
inline std::vector<std::uint8_t> screen_frame(std::uint32_t width, std::uint32_t height, int t)
{
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    std::uint32_t const wx0 = width / 8, wx1 = width * 7 / 8, wy0 = height / 10, wy1 = height * 9 / 10;
    std::uint32_t const title = wy0 + 28;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            bool in_window = x >= wx0 && x < wx1 && y >= wy0 && y < wy1;
            if (!in_window) {
                auto v = std::uint8_t(70 + 40 * y / height);
                put(rgba, width, x, y, v, std::uint8_t(v + 20), std::uint8_t(v + 60));
            } else if (y < title) {
                put(rgba, width, x, y, 225, 228, 232);
            } else {
                // Lines of 18 pixels: glyphs 7 wide with 1-pixel gaps, words of
                // 2 to 9 glyphs, 11 pixels of ink per line.
                std::uint32_t content_y = y - title + std::uint32_t(t);
                std::uint32_t line = content_y / 18, in_line = content_y % 18;
                std::uint32_t cx = x - wx0 - 12;
                std::uint32_t glyph = cx / 8, in_glyph = cx % 8;
                bool ink = false;
                if (x >= wx0 + 12 && in_line >= 4 && in_line < 15 && in_glyph < 7) {
                    std::uint32_t word = hash(line * 131 + glyph / 10);
                    bool is_space = glyph % 10 >= 2 + word % 8;
                    std::uint32_t shape = hash(line * 977 + glyph);
                    ink = !is_space && (hash(shape + in_line * 13 + in_glyph) % 3 == 0 || in_glyph == shape % 7);
                }
                std::uint8_t v = ink ? 30 : 252;
                put(rgba, width, x, y, v, v, ink ? 40 : 250);
            }
        }
    }
    // The pointer: a white triangle with a dark edge.
    std::uint32_t px = (100 + 7 * std::uint32_t(t)) % (width - 20), py = (200 + 3 * std::uint32_t(t)) % (height - 20);
    for (std::uint32_t dy = 0; dy < 18; ++dy)
        for (std::uint32_t dx = 0; dx <= dy / 2 + 1; ++dx)
            put(rgba, width, px + dx, py + dy, dx == dy / 2 + 1 ? 0 : 255, dx == dy / 2 + 1 ? 0 : 255,
                dx == dy / 2 + 1 ? 0 : 255);
    return rgba;
}

// Peak signal-to-noise ratio in dB over the R, G and B channels of two RGBA
// pictures of the same size.
inline double rgb_psnr(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    double mse = sum / (double(a.size()) * 3 / 4);
    return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace synthetic_video
