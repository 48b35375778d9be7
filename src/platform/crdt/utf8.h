#pragma once

// UTF-8 helpers for text objects, which count Unicode scalar values. What is
// well-formed is decided by src/platform/base/utf8.h.

#include "src/platform/base/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace crdt::utf8 {

using base::utf8::count_strict;
using base::utf8::is_continuation;

// Re-encodes `text` with every invalid sequence (each maximal invalid
// subpart) replaced by U+FFFD. Returns the result and its scalar count.
std::string sanitize(std::string_view text, std::size_t& scalars);

// Byte offset of scalar number `index` in valid UTF-8 `text` (size() for the end).
std::size_t byte_offset(std::string_view text, std::size_t index);

// Number of scalars in valid UTF-8 (counts lead bytes).
std::size_t count(std::string_view text);

} // namespace crdt::utf8
