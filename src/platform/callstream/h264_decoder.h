#pragma once

// H.264 decoding with OpenH264 into RGBA pictures, for units that come from
// the network: anything malformed gives no picture and never crashes.
//
// Only whole pictures are shown. Until the first IDR, and again after any
// unit that was malformed or did not decode, units that are not IDRs are
// passed over: a picture predicted from a lost one would show smeared
// blocks, so the last good picture stays until the stream can be joined
// cleanly (the sender sends an IDR at least every two seconds, or at once
// when asked).
//
// Threads: one decoder is used from one thread at a time.

#include "src/platform/callstream/picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class ISVCDecoder;

namespace callstream {

// A bound on one encoded picture, far above what a live stream sends (an
// intra picture at our bitrates is some hundred kilobytes), so that hostile
// input cannot make us copy or gather without end.
inline constexpr std::size_t max_access_unit_bytes = 16 * 1024 * 1024;

class H264Decoder {
public:
    // When OpenH264 cannot start (now, or again after a unit it failed),
    // every decode gives nothing.
    H264Decoder();
    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;
    ~H264Decoder();

    // Decodes one access unit in Annex-B form: SPS, PPS, IDR and non-IDR
    // slices. The picture when the unit completes one; nothing for a unit
    // over max_access_unit_bytes.
    std::optional<Picture> decode(std::span<std::uint8_t const> unit);

    // Units other than IDRs are passed over until one comes: the owner may
    // ask the sender for a key frame.
    bool awaiting_key_frame() const { return m_awaiting_key_frame; }
    bool is_usable() const { return m_decoder != nullptr; }

private:
    struct Destroy {
        void operator()(ISVCDecoder* decoder) const;
    };

    // A new OpenH264 decoder in place of the current one; none when it cannot
    // start.
    void start();

    std::unique_ptr<ISVCDecoder, Destroy> m_decoder;
    std::vector<std::uint8_t> m_input;
    bool m_awaiting_key_frame = true;
};

} // namespace callstream
