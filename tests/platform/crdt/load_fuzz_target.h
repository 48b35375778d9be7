#pragma once

#include <cstddef>
#include <cstdint>

namespace crdt {

// Loads `data` as a document file and, when it loads, reads every object and
// saves it again. Must never crash, whatever the bytes.
void fuzz_load(std::uint8_t const* data, std::size_t size);

} // namespace crdt
