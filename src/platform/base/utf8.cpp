#include "src/platform/base/utf8.h"

namespace base {

bool is_valid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos = utf8::skip_ascii(text, pos);
        if (pos == text.size())
            break;
        std::size_t consumed;
        std::size_t length = utf8::sequence_length(text, pos, consumed);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

} // namespace base
