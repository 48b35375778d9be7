/*
 * Splits off a leading UTF-8 code point by the value of its first byte, and upper-cases whole
 * texts through GLib.
 */
#include "src/core/unicode_text.h"

#include <glib.h>

namespace core {

FirstCodePoint split_first_code_point(std::string_view text)
{
    if (text.empty())
        return {};
    auto lead = static_cast<unsigned char>(text[0]);
    // For example "ß" starts with 0xC3, which is below 0xE0 and gives 2.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > text.size())
        length = text.size();
    auto code_point = static_cast<char32_t>(g_utf8_get_char_validated(text.data(), static_cast<gssize>(length)));
    return { text.substr(0, length), text.substr(length), code_point };
}

std::string to_upper(std::string_view text)
{
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

} // namespace core
