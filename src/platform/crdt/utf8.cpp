#include "src/platform/crdt/utf8.h"

#include <cstdint>
#include <cstring>

namespace crdt::utf8 {

namespace {

// Where the stretch of ASCII bytes starting at `pos` ends. Text is mostly
// ASCII, and eight bytes are checked at once.
std::size_t skip_ascii(std::string_view text, std::size_t pos)
{
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        if (word & 0x8080808080808080ull)
            break;
        pos += 8;
    }
    while (pos < text.size() && static_cast<std::uint8_t>(text[pos]) < 0x80)
        ++pos;
    return pos;
}

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed; in
// that case `consumed` is the length of its maximal invalid subpart (at least 1).
std::size_t sequence_length(std::string_view text, std::size_t pos, std::size_t& consumed)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(pos);
    consumed = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size())
            return 0;
        std::uint8_t b = byte(pos + i);
        if (b < low || b > high)
            return 0;
        low = 0x80;
        high = 0xBF;
        consumed = i + 1;
    }
    return length;
}

} // namespace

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
