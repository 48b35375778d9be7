/*
 * Repairs UTF-8 text and maps between scalar numbers and byte positions by counting the bytes that
 * are not continuation bytes.
 */
#include "src/platform/crdt/utf8.h"

namespace crdt::utf8 {

std::string sanitize(std::string_view text, std::size_t& scalars)
{
    std::string out;
    out.reserve(text.size());
    std::size_t valid_from = 0; // start of the valid stretch not yet copied
    // For "a", a bad byte, "b", the callback appends "a" and U+FFFD and sets valid_from to 2; the
    // tail "b" is copied after the scan.
    scalars = *base::utf8::scan(text, [&](std::size_t pos, std::size_t length) {
        out.append(text.substr(valid_from, pos - valid_from));
        out += "\xEF\xBF\xBD";
        valid_from = pos + length;
        return true;
    });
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
