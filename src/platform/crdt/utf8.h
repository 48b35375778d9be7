#pragma once

// UTF-8 helpers for text objects, which count Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crdt::utf8 {

// True for the bytes that continue a sequence rather than start one.
constexpr bool is_continuation(char byte)
{
    return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80;
}

// Re-encodes `text` with every invalid sequence (each maximal invalid
// subpart) replaced by U+FFFD. Returns the result and its scalar count.
std::string sanitize(std::string_view text, std::size_t& scalars);

// The number of scalar values of `text`, or nothing when it is not valid UTF-8.
std::optional<std::size_t> count_strict(std::string_view text);

// Byte offset of scalar number `index` in valid UTF-8 `text` (size() for the end).
std::size_t byte_offset(std::string_view text, std::size_t index);

// Number of scalars in valid UTF-8 (counts lead bytes).
std::size_t count(std::string_view text);

} // namespace crdt::utf8
