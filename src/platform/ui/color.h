#pragma once

// A straight (not premultiplied) RGBA colour with components in [0, 1].

#include <cstdint>

namespace ui {

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    // 0xRRGGBB, opaque.
    static constexpr Color rgb(std::uint32_t hex)
    {
        return { ((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, 1.0f };
    }
    static constexpr Color rgba(std::uint32_t hex, float alpha)
    {
        Color c = rgb(hex);
        c.a = alpha;
        return c;
    }
    constexpr Color with_alpha(float alpha) const { return { r, g, b, alpha }; }
    constexpr Color scaled_alpha(float factor) const { return { r, g, b, a * factor }; }

    // Linear blend towards `other` by t in [0, 1], alpha included.
    Color mix(Color other, float t) const;
    // `this` painted over an opaque `below`: the opaque result.
    Color over(Color below) const;

    bool operator==(Color const&) const = default;
};

} // namespace ui
