#pragma once

// The sending end of a screen-sharing stream: paces the pictures it is
// offered to the stream's frame rate, encodes the ones it keeps with
// OpenH264's screen content tools and wraps each encoded picture in one or
// more units of the format in video_stream_unit.h, each small enough for the
// media transport.
//
// Threads: one sender is used from one thread at a time.

#include "src/platform/base/result.h"
#include "src/platform/callstream/error.h"
#include "src/platform/callstream/h264_encoder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace callstream {

// The same clock as ui::Instant, so the caller's frame time goes straight in.
using Instant = std::chrono::steady_clock::time_point;

// The media transport's payload limit (calls::max_media_payload_bytes).
inline constexpr std::size_t default_max_unit_bytes = 2'097'152;

class VideoStreamSender {
public:
    // Width and height even and from 16 to 4096, frames per second from 1 to
    // 60; `max_unit_bytes` bounds every unit, header included, and must leave
    // room for a payload.
    static base::Result<VideoStreamSender, Error> create(std::uint32_t width, std::uint32_t height, double fps,
        std::size_t max_unit_bytes = default_max_unit_bytes);

    // The units to send for this RGBA picture (width * height * 4 bytes), in
    // order. None when it came sooner than the frame rate allows after the
    // last picture sent (or the encoder had nothing to send); most pictures
    // take one unit, a picture too large for one takes several. A picture of
    // the wrong size is an error.
    base::Result<std::vector<std::vector<std::uint8_t>>, Error> offer_frame(std::span<std::uint8_t const> rgba,
        Instant now);

    // The next picture sent is an IDR: for a receiver that lost units or
    // just joined.
    void request_key_frame() { m_encoder.request_key_frame(); }

    std::uint32_t stream_id() const { return m_stream_id; }

private:
    VideoStreamSender(H264Encoder encoder, std::chrono::nanoseconds interval, std::size_t max_unit_bytes);

    H264Encoder m_encoder;
    std::chrono::nanoseconds m_interval;
    std::size_t m_max_unit_bytes;
    std::uint32_t m_stream_id;
    std::uint32_t m_next_picture = 0;
    bool m_started = false;
    Instant m_start {};
    Instant m_next_due {};
};

} // namespace callstream
