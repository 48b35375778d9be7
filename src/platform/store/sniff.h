#pragma once

// Image dimensions from the leading `window` bytes of some content.

#include "src/platform/store/blob_store.h"

namespace store {

SniffResult sniff_image(std::span<std::uint8_t const> bytes, std::uint64_t window);

} // namespace store
