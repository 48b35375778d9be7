#pragma once

// The units of a screen-sharing stream, as VideoStreamSender makes them and
// VideoStreamReceiver takes them. Each unit carries one part of one encoded
// picture (an H.264 access unit in Annex-B form); most pictures fit in one
// part. All numbers are little-endian.
//
//   offset  size  field
//   0       1     format version, 1
//   1       1     flags: bit 0 set when the picture is an IDR (decodable on
//                 its own); the other bits are 0
//   2       4     stream id: random per sender, so a receiver notices a
//                 sender that started over
//   6       4     picture number: +1 per picture sent, wrapping at 2^32
//   10      2     part index, from 0
//   12      2     part count, at least 1
//   14      ...   the part's bytes of the access unit, at least 1
//
// A receiver joins a stream at an IDR, needs a picture's parts in order and
// every picture number after the last it decoded; whatever breaks that drops
// pictures until the next IDR.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace callstream {

inline constexpr std::uint8_t stream_unit_version = 1;
inline constexpr std::size_t stream_unit_header_bytes = 14;

struct StreamUnitHeader {
    bool key_frame = false;
    std::uint32_t stream_id = 0;
    std::uint32_t picture_number = 0;
    std::uint16_t part_index = 0;
    std::uint16_t part_count = 1;

    bool operator==(StreamUnitHeader const&) const = default;
};

struct StreamUnitView {
    StreamUnitHeader header;
    std::span<std::uint8_t const> payload;
};

std::vector<std::uint8_t> encode_stream_unit(StreamUnitHeader const& header, std::span<std::uint8_t const> payload);

// Nothing for a unit of another version, unknown flags, a part index not
// below the count, or no payload.
std::optional<StreamUnitView> decode_stream_unit(std::span<std::uint8_t const> unit);

} // namespace callstream
