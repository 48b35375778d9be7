#pragma once

// Bytes as hexadecimal text: keys, hashes and ids.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Two lower-case digits a byte, in order: {0x0f, 0xa0} → "0fa0".
std::string hex_encode(std::span<std::uint8_t const> bytes);

// Fills `out` from `text`, which must be exactly two digits (either case) a
// byte of `out`. False, with `out` in an unspecified state, otherwise.
bool hex_decode(std::string_view text, std::span<std::uint8_t> out);

} // namespace base
