#pragma once

// The receiving end of a screen-sharing stream: reassembles the units of
// video_stream_unit.h into encoded pictures and decodes them. It shows only
// whole, correctly predicted pictures: a unit that is not a stream unit, a
// part out of order or missing, or a picture number skipped drops pictures
// until the next IDR.
//
// Threads: one receiver is used from one thread at a time.

#include "src/platform/callstream/h264_decoder.h"
#include "src/platform/callstream/picture.h"
#include "src/platform/callstream/video_stream_unit.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace callstream {

class VideoStreamReceiver {
public:
    // The pictures this unit completed: none, or the one it finished.
    std::vector<Picture> push(std::span<std::uint8_t const> unit);

    // Pictures are being dropped until an IDR comes; the owner may ask the
    // sender for one.
    bool awaiting_key_frame() const { return m_awaiting_key_frame; }

private:
    struct Assembly {
        StreamUnitHeader header;
        std::uint16_t next_part = 0;
        std::vector<std::uint8_t> bytes;
    };

    void lose_picture();
    std::vector<Picture> take_picture(StreamUnitHeader const& header, std::span<std::uint8_t const> bytes);

    H264Decoder m_decoder;
    std::optional<Assembly> m_assembly;
    std::optional<std::uint32_t> m_stream_id;
    std::uint32_t m_last_picture = 0;
    bool m_awaiting_key_frame = true;
};

} // namespace callstream
