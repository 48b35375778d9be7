#pragma once

// Cutting white space off both ends of a text. The results view into the
// argument.

#include <string_view>

namespace base {

// True for the ASCII white space bytes: space, tab, LF, VT, FF and CR.
constexpr bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// `text` without leading and trailing ASCII white space. For what programs
// write: files, tickets, resource formats.
std::string_view trim(std::string_view text);

// `text` without leading and trailing Unicode white space (the White_Space
// property: besides ASCII, NEL, no-break spaces, the ideographic space and
// the other wide spaces). For what people type: a message, name or topic of
// only U+00A0 or U+3000, which input methods produce, is blank to its reader
// just the same. Stops at bytes that are not valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

} // namespace base
