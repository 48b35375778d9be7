/*
 * Cuts a byte stream into length-prefixed frames held in one buffer. append() adds at the end and
 * next() moves a read offset forward, so a caller repeats next() after each append until it
 * returns nothing.
 */
#include "src/calls/media_stream_reader.h"

namespace calls {

std::string OversizeStreamFrame::message() const
{
    return "media frame too large: " + std::to_string(length);
}

void MediaStreamReader::append(std::span<uint8_t const> bytes)
{
    if (m_stopped)
        return;
    // Drop consumed bytes before they dominate the buffer, so appending stays
    // linear in the stream's size.
    if (m_read > 0 && m_read >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_read));
        m_read = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<MediaStreamStep> MediaStreamReader::next()
{
    if (m_stopped || pending_bytes() < 4)
        return std::nullopt;
    uint8_t const* at = m_buffer.data() + m_read;
    uint32_t length = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8
        | static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    if (length == 0) {
        m_read += 4;
        return MediaStreamStep(EmptyStreamFrame {});
    }
    // Tested before waiting for the payload, so an oversized length never makes the buffer collect
    // that many bytes.
    if (length > max_encoded_media_frame_bytes) {
        m_stopped = true;
        m_buffer.clear();
        m_read = 0;
        return MediaStreamStep(OversizeStreamFrame { length });
    }
    // Nothing is consumed yet: a length of 300 waits for 304 bytes, and the prefix is read again
    // next time.
    if (pending_bytes() < 4 + static_cast<size_t>(length))
        return std::nullopt;
    auto decoded = decode_media_frame(std::span<uint8_t const>(at + 4, length));
    m_read += 4 + static_cast<size_t>(length);
    if (!decoded)
        return MediaStreamStep(decoded.error());
    return MediaStreamStep(std::move(*decoded));
}

} // namespace calls
