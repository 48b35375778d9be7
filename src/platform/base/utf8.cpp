/*
 * Validates and counts in one scan(), whose callback returns false to stop at the first invalid
 * sequence.
 */
#include "src/platform/base/utf8.h"

namespace base {

bool is_valid_utf8(std::string_view text)
{
    return utf8::count_strict(text).has_value();
}

namespace utf8 {

std::optional<std::size_t> count_strict(std::string_view text)
{
    return scan(text, [](std::size_t, std::size_t) { return false; });
}

} // namespace utf8

} // namespace base
