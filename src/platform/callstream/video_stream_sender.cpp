/*
 * Paces captured screen pictures to the chosen rate, encodes those that are due and cuts each
 * access unit into numbered units no larger than the given limit. A picture that comes too early
 * gives an empty list, not an error. The stream id, picture number and part index in each header
 * let a receiver rebuild pictures and notice gaps.
 */
#include "src/platform/callstream/video_stream_sender.h"

#include "src/platform/callstream/annex_b.h"
#include "src/platform/callstream/video_stream_unit.h"

#include <limits>
#include <random>
#include <string>

namespace callstream {

VideoStreamSender::VideoStreamSender(H264Encoder encoder, std::chrono::nanoseconds interval, std::size_t max_unit_bytes)
    : m_encoder(std::move(encoder))
    , m_interval(interval)
    , m_max_unit_bytes(max_unit_bytes)
    , m_stream_id(std::random_device {}())
{
}

base::Result<VideoStreamSender, Error> VideoStreamSender::create(std::uint32_t width, std::uint32_t height, double fps,
    std::size_t max_unit_bytes)
{
    // Equality is refused too: offer_frame divides by the room left after the header, which must
    // be at least one byte.
    if (max_unit_bytes <= stream_unit_header_bytes)
        return base::unexpected(Error { ErrorKind::InvalidSettings,
            "video units of " + std::to_string(max_unit_bytes) + " bytes leave no room after the "
                + std::to_string(stream_unit_header_bytes) + "-byte header" });
    auto encoder = TRY(H264Encoder::create(width, height, fps, Content::Screen));
    auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1 / fps));
    return VideoStreamSender(std::move(encoder), interval, max_unit_bytes);
}

base::Result<std::vector<std::vector<std::uint8_t>>, Error> VideoStreamSender::offer_frame(
    std::span<std::uint8_t const> rgba, Instant now)
{
    std::size_t expected = std::size_t(m_encoder.width()) * m_encoder.height() * 4;
    // Checked before the schedule is touched, so a picture of the wrong size does not use up a
    // time slot.
    if (rgba.size() != expected)
        return base::unexpected(Error { ErrorKind::InputSize,
            "screen picture of " + std::to_string(rgba.size()) + " bytes, expected " + std::to_string(expected) + " ("
                + std::to_string(m_encoder.width()) + " x " + std::to_string(m_encoder.height()) + ")" });

    // Pictures are due one interval apart. A quarter interval of slack keeps
    // a capture clock that runs a little early from losing every other
    // picture; after a pause the schedule starts again from now instead of
    // sending a burst to catch up.
    if (!m_started) {
        m_started = true;
        m_start = now;
        m_next_due = now;
    }
    if (now < m_next_due - m_interval / 4)
        return std::vector<std::vector<std::uint8_t>> {};
    // With a 40 ms interval and a picture due at 100, one at 92 is taken and the next is due at
    // 140, not 132, so early arrivals do not speed up the rate. One at 150 also leads to 140, but
    // one at 145 after a due time of 100 restarts the schedule at 185.
    m_next_due = now - m_next_due >= m_interval ? now + m_interval : m_next_due + m_interval;

    auto capture_time = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
    std::vector<std::uint8_t> access_unit = TRY(m_encoder.encode(rgba, capture_time));
    if (access_unit.empty())
        return std::vector<std::vector<std::uint8_t>> {};

    // The number is taken even by a picture that is not sent, so receivers
    // see the gap instead of decoding its successors against the wrong
    // picture.
    std::uint32_t number = m_next_picture++;
    std::size_t part_bytes = m_max_unit_bytes - stream_unit_header_bytes;
    // Rounds up: 2,500 bytes in parts of 1,000 make three units, the last holding 500.
    std::size_t parts = (access_unit.size() + part_bytes - 1) / part_bytes;
    if (parts > std::numeric_limits<std::uint16_t>::max()) {
        // The encoder will predict from this picture although no receiver gets it, so only an IDR
        // lets them join again.
        m_encoder.request_key_frame();
        return base::unexpected(Error { ErrorKind::FrameTooLarge,
            "encoded screen picture of " + std::to_string(access_unit.size()) + " bytes needs more than 65535 units of "
                + std::to_string(m_max_unit_bytes) + " bytes" });
    }

    auto info = inspect_access_unit(access_unit);
    StreamUnitHeader header;
    // Read from the encoded bytes, so periodic IDRs are marked as well as requested ones.
    header.key_frame = info && info->has_idr;
    header.stream_id = m_stream_id;
    header.picture_number = number;
    header.part_count = std::uint16_t(parts);
    std::vector<std::vector<std::uint8_t>> units;
    units.reserve(parts);
    std::span<std::uint8_t const> rest(access_unit);
    for (std::size_t i = 0; i < parts; ++i) {
        header.part_index = std::uint16_t(i);
        std::size_t take = std::min(part_bytes, rest.size());
        units.push_back(encode_stream_unit(header, rest.first(take)));
        rest = rest.subspan(take);
    }
    return units;
}

} // namespace callstream
