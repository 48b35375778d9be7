#pragma once

// A shallow look at an H.264 access unit in Annex-B form (NAL units each
// after a 00 00 01 or 00 00 00 01 start code), enough to decide what to do
// with it before the decoder sees it.

#include <cstdint>
#include <optional>
#include <span>

namespace callstream {

struct AccessUnitInfo {
    bool has_idr = false;   // an IDR slice: decodable without earlier pictures
    bool has_slice = false; // any slice, so decoding it should give a picture
};

// Nothing unless the bytes start with a start code and every NAL unit is
// non-empty, has its forbidden bit clear and is one of the types a plain
// H.264 camera or screen stream uses: slices (1, 5), SEI (6), parameter sets
// (7, 8) and access unit delimiters (9). The scalable and 3D extension types
// never come from our encoder, so the decoder is not asked to parse them.
std::optional<AccessUnitInfo> inspect_access_unit(std::span<std::uint8_t const> bytes);

} // namespace callstream
