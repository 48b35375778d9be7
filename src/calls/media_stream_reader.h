#pragma once

#include "src/calls/media_frame.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace calls {

// A length of 0 on the stream: nothing to decode.
struct EmptyStreamFrame { };

// A length above the limit: the stream cannot be trusted any further.
struct OversizeStreamFrame {
    uint32_t length = 0;

    // "media frame too large: {length}"
    std::string message() const;
};

using MediaStreamStep = std::variant<MediaFrame, FrameDecodeError, EmptyStreamFrame, OversizeStreamFrame>;

// Splits a media stream into frames: each is preceded by its length as a u32
// little-endian, and lengths up to the largest encoded frame are accepted.
// Bytes arrive in pieces of any size; next() yields each complete step in
// order. After an OversizeStreamFrame the reader yields nothing more.
class MediaStreamReader {
public:
    void append(std::span<uint8_t const> bytes);
    // The next step, or nothing until more bytes arrive.
    std::optional<MediaStreamStep> next();
    // Bytes received but not yet part of a complete step.
    size_t pending_bytes() const { return m_buffer.size() - m_read; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_read = 0;
    bool m_stopped = false;
};

} // namespace calls
