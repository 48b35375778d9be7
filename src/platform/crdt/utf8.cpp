#include "src/platform/crdt/utf8.h"

namespace crdt::utf8 {

using base::utf8::sequence_length;
using base::utf8::skip_ascii;

std::string sanitize(std::string_view text, std::size_t& scalars)
{
    std::string out;
    out.reserve(text.size());
    scalars = 0;
    std::size_t pos = 0;
    std::size_t valid_from = 0; // start of the valid stretch not yet copied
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
        out.append(text.substr(valid_from, pos - valid_from));
        out += "\xEF\xBF\xBD";
        pos += consumed;
        valid_from = pos;
    }
    out.append(text.substr(valid_from));
    return out;
}

std::size_t byte_offset(std::string_view text, std::size_t index)
{
    std::size_t pos = 0;
    for (; pos < text.size(); ++pos) {
        if (!is_continuation(text[pos])) {
            if (index == 0)
                return pos;
            --index;
        }
    }
    return pos;
}

std::size_t count(std::string_view text)
{
    std::size_t n = 0;
    for (char c : text)
        n += !is_continuation(c);
    return n;
}

} // namespace crdt::utf8
