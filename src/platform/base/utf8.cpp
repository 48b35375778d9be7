#include "src/platform/base/utf8.h"

namespace base {

bool is_valid_utf8(std::string_view text)
{
    return utf8::count_strict(text).has_value();
}

namespace utf8 {

std::optional<std::size_t> count_strict(std::string_view text)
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
        if (length == 0)
            return std::nullopt;
        pos += length;
        ++scalars;
    }
    return scalars;
}

} // namespace utf8

} // namespace base
