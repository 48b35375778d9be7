/*
 * Converts media frames to and from their little-endian wire form and derives timestamps from
 * sequence numbers. Encoding and decoding share is_valid_media_frame, so both apply the same
 * limits to user id, payload and timestamp. The decoder walks the bytes from front to back and
 * checks each length before reading what it covers. Time travels as whole milliseconds, so any
 * finer part of a timestamp is lost on the way.
 */
#include "src/calls/media_frame.h"

#include "src/platform/base/utf8.h"

#include <limits>

namespace calls {

namespace {

template <typename T>
void put_le(std::vector<uint8_t>& out, T value)
{
    // Shifting instead of copying memory gives the low byte first on any host: 0x0102 as a
    // uint16_t becomes 02 01.
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <typename T>
T get_le(uint8_t const* data)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return static_cast<T>(value);
}

} // namespace

std::optional<uint64_t> MediaTimestamp::milliseconds() const
{
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    uint64_t whole = seconds;
    // Tested before multiplying, because unsigned overflow would wrap silently to a small,
    // plausible time.
    if (whole > max / 1000)
        return std::nullopt;
    uint64_t from_seconds = whole * 1000;
    // Division drops the part below a millisecond: 1 s and 1,999,999 ns gives 1001 ms.
    uint64_t from_nanos = nanoseconds / 1'000'000;
    if (from_seconds > max - from_nanos)
        return std::nullopt;
    return from_seconds + from_nanos;
}

MediaTimestamp MediaTimestamp::from_milliseconds(uint64_t milliseconds)
{
    // For example, 1234 ms becomes 1 s and 234,000,000 ns.
    return { milliseconds / 1000, static_cast<uint32_t>((milliseconds % 1000) * 1'000'000) };
}

MediaTimestamp media_timestamp_for(MediaKind kind, uint64_t sequence)
{
    uint64_t period = kind == MediaKind::Microphone ? 20 : 33;
    // Dividing the limit by the period detects overflow without causing it. Microphone sequence 50
    // gives 1000 ms, camera sequence 3 gives 99 ms.
    uint64_t milliseconds = sequence > std::numeric_limits<uint64_t>::max() / period
        ? std::numeric_limits<uint64_t>::max()
        : sequence * period;
    return MediaTimestamp::from_milliseconds(milliseconds);
}

bool is_valid_media_frame(MediaFrame const& frame)
{
    return !frame.user.empty() && frame.user.size() <= max_media_user_id_bytes
        && frame.payload.size() <= max_media_payload_bytes && frame.timestamp.milliseconds().has_value();
}

std::optional<std::vector<uint8_t>> encode_media_frame(MediaFrame const& frame)
{
    // The checks below rest on this one: the timestamp has a value to dereference, and the
    // lengths, at most 256 and 2,097,152, fit their 16-bit and 32-bit fields.
    if (!is_valid_media_frame(frame))
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(media_frame_header_bytes + frame.user.size() + frame.payload.size());
    out.push_back(frame.kind);
    put_le<uint64_t>(out, frame.sequence);
    put_le<uint64_t>(out, *frame.timestamp.milliseconds());
    put_le<uint16_t>(out, static_cast<uint16_t>(frame.user.size()));
    out.insert(out.end(), frame.user.begin(), frame.user.end());
    put_le<uint32_t>(out, static_cast<uint32_t>(frame.payload.size()));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

std::string_view to_text(FrameDecodeError error)
{
    switch (error) {
    case FrameDecodeError::Empty:
        return "empty frame";
    case FrameDecodeError::UnknownKind:
        return "unknown media kind";
    case FrameDecodeError::TooShort:
        return "frame shorter than its header";
    case FrameDecodeError::UserIdTruncated:
        return "user id runs past the frame";
    case FrameDecodeError::UserIdLength:
        return "user id length out of range";
    case FrameDecodeError::UserIdNotUtf8:
        return "user id is not UTF-8";
    case FrameDecodeError::PayloadLengthTruncated:
        return "payload length runs past the frame";
    case FrameDecodeError::PayloadTooLarge:
        return "payload too large";
    case FrameDecodeError::PayloadTruncated:
        return "payload runs past the frame";
    case FrameDecodeError::TrailingBytes:
        return "bytes after the payload";
    case FrameDecodeError::InvalidFrame:
        return "invalid frame";
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn about a new one.
    return "malformed frame";
}

base::Result<MediaFrame, FrameDecodeError> decode_media_frame(std::span<uint8_t const> bytes)
{
    size_t length = bytes.size();
    if (length == 0)
        return base::unexpected(FrameDecodeError::Empty);
    if (!media_kind_from_byte(bytes[0]))
        return base::unexpected(FrameDecodeError::UnknownKind);
    // The fixed part before the user id is 1 + 8 + 8 + 2 = 19 bytes, with the id length at offset
    // 17.
    if (length < 19)
        return base::unexpected(FrameDecodeError::TooShort);
    size_t user_length = get_le<uint16_t>(bytes.data() + 17);
    // This comes before the range check, so a claimed length of 300 in a 100-byte frame reports
    // UserIdTruncated, not UserIdLength.
    if (19 + user_length > length)
        return base::unexpected(FrameDecodeError::UserIdTruncated);
    if (user_length == 0 || user_length > max_media_user_id_bytes)
        return base::unexpected(FrameDecodeError::UserIdLength);
    std::string_view user(reinterpret_cast<char const*>(bytes.data() + 19), user_length);
    if (!base::is_valid_utf8(user))
        return base::unexpected(FrameDecodeError::UserIdNotUtf8);
    // 23 is the 19 bytes above plus the 4 of the payload length, which must be present before it
    // is read.
    if (23 + user_length > length)
        return base::unexpected(FrameDecodeError::PayloadLengthTruncated);
    size_t payload_length = get_le<uint32_t>(bytes.data() + 19 + user_length);
    if (payload_length > max_media_payload_bytes)
        return base::unexpected(FrameDecodeError::PayloadTooLarge);
    if (23 + user_length + payload_length > length)
        return base::unexpected(FrameDecodeError::PayloadTruncated);
    // A 2-byte user id and a 3-byte payload need exactly 28 bytes: 27 is PayloadTruncated, 29 is
    // TrailingBytes.
    if (23 + user_length + payload_length != length)
        return base::unexpected(FrameDecodeError::TrailingBytes);
    MediaFrame frame;
    frame.kind = bytes[0];
    frame.sequence = get_le<uint64_t>(bytes.data() + 1);
    frame.timestamp = MediaTimestamp::from_milliseconds(get_le<uint64_t>(bytes.data() + 9));
    frame.user.assign(user);
    auto const* payload = bytes.data() + 23 + user_length;
    frame.payload.assign(payload, payload + payload_length);
    // The checks above already cover these conditions, so this matters if is_valid_media_frame
    // gains a rule.
    if (!is_valid_media_frame(frame))
        return base::unexpected(FrameDecodeError::InvalidFrame);
    return frame;
}

} // namespace calls
