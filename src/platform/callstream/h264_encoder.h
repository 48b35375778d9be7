#pragma once

// H.264 encoding of RGBA pictures with OpenH264, set up for live calls:
// real-time usage, constrained baseline (so no B-frames and no reordering
// delay), one slice per picture, bitrate-mode rate control that never skips
// a picture, one reference picture, and an IDR (with its SPS and PPS in front)
// at the start and every two seconds, so a receiver that joins late or lost a
// unit shows pictures again within two seconds.
//
// Each call to `encode` gives one access unit in Annex-B form, ready for
// H264Decoder on the other side.
//
// Threads: one encoder is used from one thread at a time.

#include "src/platform/base/result.h"
#include "src/platform/callstream/error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class ISVCEncoder;

namespace callstream {

enum class Content {
    Camera, // natural pictures: motion search and rate control tuned for them
    Screen, // desktop pictures: OpenH264's screen content tools (text, scrolling, still areas)
};

class H264Encoder {
public:
    // Width and height even and from 16 to 4096, frames per second from 1 to
    // 60. The bitrate follows from the size and rate: about 1.2 Mbit/s for a
    // 640 x 480 camera at 30 frames per second, 2.5 Mbit/s for a 1280 x 960
    // screen at 30.
    static base::Result<H264Encoder, Error> create(std::uint32_t width, std::uint32_t height, double fps,
        Content content = Content::Camera);

    H264Encoder(H264Encoder&&) noexcept;
    H264Encoder& operator=(H264Encoder&&) noexcept;
    ~H264Encoder();

    // Encodes one picture of width x height RGBA pixels (width * height * 4
    // bytes, rows top to bottom). Its capture time is taken to be the frame
    // count over the frame rate. Gives the access unit, or no bytes when the
    // encoder had nothing to send for this picture.
    base::Result<std::vector<std::uint8_t>, Error> encode(std::span<std::uint8_t const> rgba);
    // As above with the picture's capture time, for pictures that do not come
    // at a steady rate; the rate control measures the bitrate against it.
    base::Result<std::vector<std::uint8_t>, Error> encode(std::span<std::uint8_t const> rgba,
        std::chrono::milliseconds capture_time);

    // The next encoded picture is an IDR, with its parameter sets.
    void request_key_frame();

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    // Bits per second the rate control aims at.
    int target_bitrate() const { return m_bitrate; }

private:
    struct Destroy {
        void operator()(ISVCEncoder* encoder) const;
    };

    H264Encoder() = default;

    std::unique_ptr<ISVCEncoder, Destroy> m_encoder;
    std::vector<std::uint8_t> m_i420;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    double m_fps = 0;
    int m_bitrate = 0;
    std::uint64_t m_frames = 0;
};

} // namespace callstream
