#pragma once

#include <cstddef>
#include <cstdint>

namespace crdt {

// Loads `data` as a document file and, when it loads, reads every object and
// saves it again. Must never crash, whatever the bytes.
void fuzz_load(std::uint8_t const* data, std::size_t size);

// Applies `data` as received changes (split at every 0xFF 0x00 0xFF marker)
// to a document that already has content, then reads and saves it. The
// loader's checksums keep damaged files from reaching the change decoder, so
// this is the way in for it.
void fuzz_changes(std::uint8_t const* data, std::size_t size);

} // namespace crdt
