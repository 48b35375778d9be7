/*
 * Turns sync messages into framed bytes and framed bytes back into messages. Each encoder checks
 * or skips what cannot be sent, then writes a type byte, a varint length and the payload. On the
 * receiving side, WireFrameReader::feed buffers stream bytes, parse cuts them into frames, and
 * next hands the frames out. The decoders take the payload alone, so the caller picks the one that
 * matches the frame's type. A decoder refuses the whole message as Malformed if a count, a length
 * or the end of the payload does not fit.
 */
#include "src/platform/docsync/wire.h"

#include "src/platform/base/hex.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace docsync {

namespace {

// A 64-bit value holds nine groups of seven bits and one bit more, so the longest varint takes ten
// bytes.
constexpr std::size_t max_varint_bytes = 10;

// Writes seven bits per byte, lowest first, with the top bit set on every byte but the last. 300
// becomes 0xAC 0x02: the low seven bits are 0x2C, and 300 >> 7 leaves 2.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Must agree with put_varint, because encode_blob_chunk writes a length computed from it before
// the data. 127 takes one byte, 128 takes two.
std::size_t varint_size(std::uint64_t value)
{
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// NeedMore and Invalid are kept apart for the stream reader, which waits for more bytes on the
// first and fails for good on the second.
enum class VarintStatus {
    Complete,
    NeedMore,
    Invalid,
};

// Reads a varint at `at`, advancing it on success.
VarintStatus read_varint(std::span<std::uint8_t const> bytes, std::size_t& at, std::uint64_t& value)
{
    // Bits are collected here as they arrive, so after NeedMore or Invalid the value may be
    // partial; `at` is then still unchanged.
    value = 0;
    for (std::size_t i = 0; i < max_varint_bytes; ++i) {
        if (at + i >= bytes.size())
            return VarintStatus::NeedMore;
        std::uint8_t byte = bytes[at + i];
        // The tenth byte lands at bit 63, so just 0 or 1 fits. The test also catches a set
        // continuation bit, since 0x80 is greater than 1.
        if (i == max_varint_bytes - 1 && byte > 1)
            return VarintStatus::Invalid;
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80)) {
            at += i + 1;
            return VarintStatus::Complete;
        }
    }
    return VarintStatus::Invalid;
}

// A cursor over a complete payload; every read is bounds-checked.
class PayloadReader {
public:
    // Borrows the bytes, so the payload must outlive the reader.
    explicit PayloadReader(std::span<std::uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }

    // The payload is already complete here, so running out of bytes counts as a failure just like
    // an invalid varint.
    bool varint(std::uint64_t& value) { return read_varint(m_bytes, m_at, value) == VarintStatus::Complete; }

    template <std::size_t N>
    bool array(std::array<std::uint8_t, N>& out)
    {
        // Comparing with what is left, instead of adding to m_at, cannot overflow however large
        // the requested length is.
        if (remaining() < N)
            return false;
        std::memcpy(out.data(), m_bytes.data() + m_at, N);
        m_at += N;
        return true;
    }

    bool bytes(std::size_t length, std::vector<std::uint8_t>& out)
    {
        if (remaining() < length)
            return false;
        out.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
            m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + length));
        m_at += length;
        return true;
    }

    // Reads move m_at forward after their bounds check, so it stays within the span and this
    // subtraction does not wrap.
    std::size_t remaining() const { return m_bytes.size() - m_at; }

private:
    std::span<std::uint8_t const> m_bytes;
    std::size_t m_at = 0;
};

// An empty payload still gives two bytes, the type and a zero length. A 300-byte payload gives 1 +
// 2 + 300 = 303.
std::vector<std::uint8_t> frame(MessageType type, std::vector<std::uint8_t> const& payload)
{
    std::vector<std::uint8_t> out;
    out.reserve(1 + varint_size(payload.size()) + payload.size());
    out.push_back(static_cast<std::uint8_t>(type));
    put_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Relies on the message types being consecutive from Heads to BlobChunk. A type added after
// BlobChunk is refused until this upper bound moves too.
bool is_known_type(std::uint8_t type)
{
    return type >= static_cast<std::uint8_t>(MessageType::Heads)
        && type <= static_cast<std::uint8_t>(MessageType::BlobChunk);
}

constexpr std::size_t blob_key_bytes = 32;

} // namespace

std::vector<std::uint8_t> encode_heads(HeadsMessage const& message)
{
    std::vector<std::uint8_t> payload;
    // An estimate, not a limit: 20 per clock entry is the 16-byte actor plus four bytes of varint,
    // and longer sequence numbers just make the vector grow.
    payload.reserve(8 + message.heads.size() * 32 + message.clock.size() * 20);
    put_varint(payload, message.heads.size());
    for (auto const& head : message.heads)
        payload.insert(payload.end(), head.begin(), head.end());
    put_varint(payload, message.clock.size());
    for (auto const& entry : message.clock) {
        payload.insert(payload.end(), entry.actor.begin(), entry.actor.end());
        put_varint(payload, entry.seq);
    }
    return frame(MessageType::Heads, payload);
}

std::vector<std::vector<std::uint8_t>> encode_changes(std::span<std::vector<std::uint8_t> const> changes)
{
    // Room for the type byte, the message length and the change count.
    constexpr std::size_t header_room = 1 + max_varint_bytes * 2;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::uint8_t> payload;
    std::size_t count = 0;
    std::vector<std::uint8_t> body;
    // The count goes in front of the entries but is known only when a batch ends, so entries
    // gather in `body` and are joined to it here.
    auto flush = [&] {
        if (count == 0)
            return;
        payload.clear();
        put_varint(payload, count);
        payload.insert(payload.end(), body.begin(), body.end());
        messages.push_back(frame(MessageType::Changes, payload));
        body.clear();
        count = 0;
    };
    for (auto const& change : changes) {
        std::size_t entry = varint_size(change.size()) + change.size();
        // The largest entry that passes is 33554432 - 21 = 33554411 bytes, which leaves room for
        // the header inside the receiver's limit.
        if (entry + header_room > max_message_bytes)
            continue;
        // A batch closes before it would pass 1 MiB: with 900 KiB gathered, a 200 KiB entry starts
        // a new message. The count test lets one change above the batch size travel alone.
        if (count > 0 && body.size() + entry > changes_batch_bytes)
            flush();
        put_varint(body, change.size());
        body.insert(body.end(), change.begin(), change.end());
        ++count;
    }
    // Sends the last, partly filled batch; with nothing gathered it adds no message.
    flush();
    return messages;
}

std::vector<std::vector<std::uint8_t>> encode_blob_keys(MessageType type, std::span<std::string const> keys)
{
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::uint8_t> body;
    std::size_t count = 0;
    auto flush = [&] {
        if (count == 0)
            return;
        std::vector<std::uint8_t> payload;
        payload.reserve(max_varint_bytes + body.size());
        put_varint(payload, count);
        payload.insert(payload.end(), body.begin(), body.end());
        messages.push_back(frame(type, payload));
        body.clear();
        count = 0;
    };
    for (auto const& key : keys) {
        std::array<std::uint8_t, blob_key_bytes> digest {};
        // The length is tested first, so only 64-character strings reach the decoder and fill the
        // digest.
        if (key.size() != 2 * blob_key_bytes || !base::hex_decode(key, digest))
            continue;
        body.insert(body.end(), digest.begin(), digest.end());
        // Flushing at the limit keeps each message acceptable to decode_blob_keys: 600 valid keys
        // go out as 256, 256 and 88.
        if (++count == max_blob_keys_per_message)
            flush();
    }
    flush();
    return messages;
}

// Returns an empty vector when the key is not 64 hex digits, so the caller must test for that
// before sending. The numbers are not checked here; decode_blob_chunk refuses those outside its
// limits.
std::vector<std::uint8_t> encode_blob_chunk(std::string_view key, std::uint64_t total, std::uint64_t offset,
    std::span<std::uint8_t const> bytes)
{
    std::array<std::uint8_t, blob_key_bytes> digest {};
    if (key.size() != 2 * blob_key_bytes || !base::hex_decode(key, digest))
        return {};
    // Has to match the fields written below exactly, as the length goes out first. For total
    // 1000000, offset 262144 and 262144 bytes it is 32 + 3 + 3 + 262144 = 262182.
    std::size_t payload_size = blob_key_bytes + varint_size(total) + varint_size(offset) + bytes.size();
    // Framed in place: a chunk is copied once, into the message.
    std::vector<std::uint8_t> out;
    out.reserve(1 + varint_size(payload_size) + payload_size);
    out.push_back(static_cast<std::uint8_t>(MessageType::BlobChunk));
    put_varint(out, payload_size);
    out.insert(out.end(), digest.begin(), digest.end());
    put_varint(out, total);
    put_varint(out, offset);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

base::Result<HeadsMessage, WireError> decode_heads(std::span<std::uint8_t const> payload)
{
    PayloadReader reader(payload);
    HeadsMessage message;
    std::uint64_t count = 0;
    // Bounding the count by the bytes present keeps a short payload from causing a huge resize:
    // 100 bytes left allow at most three hashes.
    if (!reader.varint(count) || count > reader.remaining() / 32)
        return base::unexpected(WireError::Malformed);
    message.heads.resize(count);
    for (auto& head : message.heads) {
        if (!reader.array(head))
            return base::unexpected(WireError::Malformed);
    }
    // A clock entry takes at least 17 bytes, 16 for the actor and one for the shortest varint.
    if (!reader.varint(count) || count > reader.remaining() / 17)
        return base::unexpected(WireError::Malformed);
    message.clock.resize(count);
    for (auto& entry : message.clock) {
        if (!reader.array(entry.actor) || !reader.varint(entry.seq))
            return base::unexpected(WireError::Malformed);
    }
    // Leftover bytes mean the counts and the payload disagree, so the message is refused.
    if (reader.remaining() != 0)
        return base::unexpected(WireError::Malformed);
    return message;
}

base::Result<ChangesMessage, WireError> decode_changes(std::span<std::uint8_t const> payload)
{
    PayloadReader reader(payload);
    ChangesMessage message;
    std::uint64_t count = 0;
    // Each entry needs at least its length byte, which caps the count before the resize.
    if (!reader.varint(count) || count > reader.remaining())
        return base::unexpected(WireError::Malformed);
    message.changes.resize(count);
    for (auto& change : message.changes) {
        std::uint64_t length = 0;
        // The length is compared as a 64-bit value before it is used as a size; a zero length
        // refuses the whole message.
        if (!reader.varint(length) || length == 0 || length > reader.remaining() || !reader.bytes(length, change))
            return base::unexpected(WireError::Malformed);
    }
    if (reader.remaining() != 0)
        return base::unexpected(WireError::Malformed);
    return message;
}

base::Result<BlobKeysMessage, WireError> decode_blob_keys(std::span<std::uint8_t const> payload)
{
    PayloadReader reader(payload);
    std::uint64_t count = 0;
    // The limit is tested before the multiplication, so the product is at most 256 * 32 = 8192 and
    // cannot overflow.
    if (!reader.varint(count) || count > max_blob_keys_per_message || count * blob_key_bytes != reader.remaining())
        return base::unexpected(WireError::Malformed);
    BlobKeysMessage message;
    message.keys.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, blob_key_bytes> digest {};
        // Needs no check, because the payload was found to hold exactly `count` digests.
        reader.array(digest);
        message.keys.push_back(base::hex_encode(digest));
    }
    return message;
}

base::Result<BlobChunkView, WireError> decode_blob_chunk(std::span<std::uint8_t const> payload)
{
    PayloadReader reader(payload);
    std::array<std::uint8_t, blob_key_bytes> digest {};
    BlobChunkView chunk;
    if (!reader.array(digest) || !reader.varint(chunk.total) || !reader.varint(chunk.offset))
        return base::unexpected(WireError::Malformed);
    std::size_t length = reader.remaining();
    // The data has no length of its own: whatever follows the two varints belongs to the chunk.
    // The view borrows from the payload, which must stay alive while it is used.
    chunk.bytes = payload.subspan(payload.size() - length);
    // Offset is compared with total before the subtraction, which would otherwise wrap. With total
    // 100 and offset 90, 11 bytes are refused and 10 accepted; an empty blob is one empty chunk
    // with total 0.
    if (chunk.total > max_blob_bytes || length > max_blob_chunk_bytes || chunk.offset > chunk.total
        || length > chunk.total - chunk.offset || (length == 0 && chunk.total != 0))
        return base::unexpected(WireError::Malformed);
    chunk.key = base::hex_encode(digest);
    return chunk;
}

// Frames completed before an error stay queued, so next() can still return them after feed has
// failed.
base::Result<void, WireError> WireFrameReader::feed(std::span<std::uint8_t const> bytes)
{
    if (m_failed)
        return base::unexpected(*m_failed);
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    auto parsed = parse();
    if (!parsed)
        m_failed = parsed.error();
    return parsed;
}

base::Result<void, WireError> WireFrameReader::parse()
{
    for (;;) {
        std::span<std::uint8_t const> pending(m_buffer.data() + m_offset, m_buffer.size() - m_offset);
        if (pending.empty())
            break;
        // Tested as soon as one byte is there, so an unknown type fails without waiting for its
        // length.
        if (!is_known_type(pending[0]))
            return base::unexpected(WireError::UnknownMessage);
        // A local cursor: if the frame is incomplete, m_offset stays on the type byte and the next
        // feed reads the header again.
        std::size_t at = 1;
        std::uint64_t length = 0;
        auto status = read_varint(pending, at, length);
        if (status == VarintStatus::Invalid)
            return base::unexpected(WireError::Malformed);
        if (status == VarintStatus::NeedMore)
            break;
        // Refused on the header alone, before the reader buffers a payload of that size.
        if (length > max_message_bytes)
            return base::unexpected(WireError::TooLarge);
        if (pending.size() - at < length)
            break;
        WireFrame frame;
        frame.type = static_cast<MessageType>(pending[0]);
        // The payload is copied out, so the frame does not depend on m_buffer, which may be erased
        // or reallocated.
        frame.payload.assign(pending.begin() + static_cast<std::ptrdiff_t>(at),
            pending.begin() + static_cast<std::ptrdiff_t>(at + length));
        m_ready.push_back(std::move(frame));
        m_offset += at + length;
    }
    // Drop consumed bytes once they dominate the buffer, so a long session
    // does not keep everything it ever received.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        // With 1000 bytes buffered, 400 consumed ones stay and 500 are dropped. Waiting for half
        // means no more bytes are moved down than are removed.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    return {};
}

// Call until it returns nullopt: frames are moved out one by one, and their slots are released
// only when the list has run dry.
std::optional<WireFrame> WireFrameReader::next()
{
    if (m_ready_taken >= m_ready.size()) {
        m_ready.clear();
        m_ready_taken = 0;
        return std::nullopt;
    }
    return std::move(m_ready[m_ready_taken++]);
}

} // namespace docsync
