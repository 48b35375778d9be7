#pragma once

// Image dimensions read from the headers of PNG, JPEG, GIF, WebP and BMP
// files, without decoding any pixels. Anything else, or a header that is cut
// short or inconsistent, measures 0 × 0.

#include "src/platform/store/blob_store.h"

namespace store {

SniffResult sniff_image(std::span<std::uint8_t const> bytes);

} // namespace store
