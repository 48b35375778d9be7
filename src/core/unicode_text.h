#pragma once

// Small Unicode helpers for names and ids read from the environment and files.
// Validity is base::is_valid_utf8; repair is ui::valid_utf8.

#include <string>
#include <string_view>

namespace core {

// Splits valid UTF-8 into its first code point (as UTF-8 bytes) and the rest.
// Both are empty for empty input.
struct FirstCodePoint {
    std::string_view first;
    std::string_view rest;
    char32_t code_point = 0;
};
FirstCodePoint split_first_code_point(std::string_view text);

// The full upper-case mapping of a valid UTF-8 text; may grow ("ß" → "SS").
std::string to_upper(std::string_view text);

} // namespace core
