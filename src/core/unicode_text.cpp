#include "src/core/unicode_text.h"

#include <glib.h>

namespace core {

std::string make_valid_utf8(std::string_view text)
{
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

FirstCodePoint split_first_code_point(std::string_view text)
{
    if (text.empty())
        return {};
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > text.size())
        length = text.size();
    auto code_point = static_cast<char32_t>(g_utf8_get_char_validated(text.data(), static_cast<gssize>(length)));
    return { text.substr(0, length), text.substr(length), code_point };
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        auto split = split_first_code_point(text);
        if (!is_white_space(split.code_point))
            break;
        text = split.rest;
    }
    while (!text.empty()) {
        // Step back to the lead byte of the last code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto split = split_first_code_point(text.substr(start));
        if (!is_white_space(split.code_point))
            break;
        text = text.substr(0, start);
    }
    return text;
}

std::string to_upper(std::string_view text)
{
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

} // namespace core
