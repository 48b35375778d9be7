#pragma once

#include "src/calls/media_kind.h"
#include "src/platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calls {

inline constexpr size_t max_media_payload_bytes = 2'097'152;
inline constexpr size_t max_media_user_id_bytes = 256;
// kind (1) + sequence (8) + timestamp (8) + user id length (2) + payload length (4).
inline constexpr size_t media_frame_header_bytes = 23;
// The largest encoded frame a receiver accepts on a stream.
inline constexpr size_t max_encoded_media_frame_bytes = max_media_payload_bytes + media_frame_header_bytes
    + max_media_user_id_bytes;

// A media timestamp: whole seconds and the nanoseconds within the second.
struct MediaTimestamp {
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;

    // Whole milliseconds, or nothing when they do not fit in 64 bits.
    std::optional<uint64_t> milliseconds() const;
    static MediaTimestamp from_milliseconds(uint64_t milliseconds);
    bool operator==(MediaTimestamp const&) const = default;
};

// One media unit in memory.
struct MediaFrame {
    std::string user;
    std::vector<uint8_t> payload;
    MediaTimestamp timestamp;
    uint64_t sequence = 0;
    uint8_t kind = 0;

    bool operator==(MediaFrame const&) const = default;
};

// Sequence × 20 ms for the microphone, × 33 ms for camera and screen, with
// the millisecond count saturating at the largest u64.
MediaTimestamp media_timestamp_for(MediaKind kind, uint64_t sequence);

// A user id of 1 to 256 bytes, a payload of at most 2 MiB, and a timestamp
// whose milliseconds fit in 64 bits.
bool is_valid_media_frame(MediaFrame const& frame);

// The wire form (little-endian): kind u8, sequence u64, timestamp ms u64,
// user id length u16, user id, payload length u32, payload. Nothing for an
// invalid frame.
std::optional<std::vector<uint8_t>> encode_media_frame(MediaFrame const& frame);

enum class FrameDecodeError {
    Empty,
    UnknownKind,
    TooShort,
    UserIdTruncated,
    UserIdLength,
    UserIdNotUtf8,
    PayloadLengthTruncated,
    PayloadTooLarge,
    PayloadTruncated,
    TrailingBytes,
    InvalidFrame,
};

std::string_view to_text(FrameDecodeError error);

// Decodes exactly one encoded frame: every byte must belong to it.
base::Result<MediaFrame, FrameDecodeError> decode_media_frame(std::span<uint8_t const> bytes);

} // namespace calls
