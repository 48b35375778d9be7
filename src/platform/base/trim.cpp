#include "src/platform/base/trim.h"

#include "src/platform/base/utf8.h"

namespace base {

namespace {

bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Whether a well-formed white space sequence starts at `pos`; its length
// goes to `length`.
bool space_at(std::string_view text, std::size_t pos, std::size_t& length)
{
    std::size_t consumed;
    length = utf8::sequence_length(text, pos, consumed);
    return length != 0 && is_unicode_space(utf8::decode(text, pos, length));
}

} // namespace

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_unicode_space(std::string_view text)
{
    std::size_t length;
    while (!text.empty() && space_at(text, 0, length))
        text.remove_prefix(length);
    while (!text.empty()) {
        // Step back to the lead byte of the last sequence (at most four bytes).
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && utf8::is_continuation(text[start]))
            --start;
        if (!space_at(text, start, length) || start + length != text.size())
            break;
        text.remove_suffix(length);
    }
    return text;
}

} // namespace base
