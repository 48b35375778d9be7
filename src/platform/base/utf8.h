#pragma once

// UTF-8 well-formedness as the Unicode standard defines it (no overlong
// forms, no surrogates, nothing above U+10FFFF). The one validity check of
// the program; the pieces it is made of are here too for decoders that need
// to know where an invalid sequence ends.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace base {

// True when `text` is well-formed UTF-8. An empty text is.
bool is_valid_utf8(std::string_view text);

namespace utf8 {

// The number of scalar values of `text`, or nothing when it is not
// well-formed. The check and the count are one pass: counting in a second
// pass would cost more than the check itself on ASCII text.
std::optional<std::size_t> count_strict(std::string_view text);

// True for the bytes that continue a sequence rather than start one.
constexpr bool is_continuation(char byte)
{
    return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80;
}

// Where the stretch of ASCII bytes starting at `pos` ends. Text is mostly
// ASCII, and eight bytes are checked at once.
inline std::size_t skip_ascii(std::string_view text, std::size_t pos)
{
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        if (word & 0x8080808080808080ull)
            break;
        pos += 8;
    }
    while (pos < text.size() && static_cast<std::uint8_t>(text[pos]) < 0x80)
        ++pos;
    return pos;
}

// Length of the well-formed sequence at `pos` (which is < text.size()), or 0
// when it is ill-formed; in that case `consumed` is the length of its maximal
// invalid subpart (at least 1), which is what a repair replaces by U+FFFD.
inline std::size_t sequence_length(std::string_view text, std::size_t pos, std::size_t& consumed)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(pos);
    consumed = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below U+0800
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below U+10000
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size())
            return 0;
        std::uint8_t b = byte(pos + i);
        if (b < low || b > high)
            return 0;
        low = 0x80;
        high = 0xBF;
        consumed = i + 1;
    }
    return length;
}

// Counts the scalar values of `text`, calling on_invalid(pos, length) for
// each maximal invalid subpart, which counts as one (the U+FFFD a repair puts
// in its place). Stops with nothing as soon as on_invalid returns false.
template <typename OnInvalid>
std::optional<std::size_t> scan(std::string_view text, OnInvalid&& on_invalid)
{
    std::size_t scalars = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t ascii_end = skip_ascii(text, pos);
        scalars += ascii_end - pos;
        pos = ascii_end;
        if (pos == text.size())
            break;
        std::size_t consumed;
        std::size_t length = sequence_length(text, pos, consumed);
        ++scalars;
        if (length != 0) {
            pos += length;
            continue;
        }
        if (!on_invalid(pos, consumed))
            return std::nullopt;
        pos += consumed;
    }
    return scalars;
}

// The code point of the well-formed sequence of `length` bytes at `pos`.
inline char32_t decode(std::string_view text, std::size_t pos, std::size_t length)
{
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[pos + i])); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

} // namespace utf8

} // namespace base
