#pragma once

// The sync protocol's messages on a QUIC stream: one type byte, the payload
// length as an unsigned LEB128 varint, then the payload.
//
//   Heads   (1): count, 32-byte change hashes; count, (16-byte actor, varint
//                seq) pairs — the sender's heads and, per actor, the highest
//                change sequence it holds.
//   Changes (2): count, (varint length, encoded change) entries.
//
//   BlobWant  (3): count, 32-byte content keys — shared content the sender
//                  asks for.
//   BlobNone  (4): count, 32-byte content keys — asked for, not held here.
//   BlobChunk (5): 32-byte content key, varint total size, varint offset,
//                  then bytes to the end of the payload.
//
// A Heads message asks the receiver for every change the sender lacks; the
// per-actor clock lets the receiver work that out exactly even when the
// sender's heads are unknown to it (both sides edited while apart).
//
// Content keys travel as the 32 bytes of the SHA-256 they name, so a request
// can only ever name content, never a file.

#include "src/platform/base/result.h"
#include "src/platform/crdt/types.h"
#include "src/platform/docsync/sync_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace docsync {

enum class MessageType : std::uint8_t {
    Heads = 1,
    Changes = 2,
    BlobWant = 3,
    BlobNone = 4,
    BlobChunk = 5,
};

// Anything longer is refused and its sender disconnected.
constexpr std::size_t max_message_bytes = 32 * 1024 * 1024;
// Changes are sent in messages of about this size so that a large catch-up
// is merged in steps instead of one long stall.
constexpr std::size_t changes_batch_bytes = 1024 * 1024;

// Shared content is sent in chunks of this size, so that no blob message is
// large and one blob does not hold a stream for long.
constexpr std::size_t blob_chunk_bytes = 256 * 1024;
// A received chunk may be larger than ours, up to this.
constexpr std::size_t max_blob_chunk_bytes = 1024 * 1024;
// The largest blob a peer may announce: the store's per-blob limit.
constexpr std::uint64_t max_blob_bytes = 32 * 1024 * 1024;
// Keys in one BlobWant or BlobNone message.
constexpr std::size_t max_blob_keys_per_message = 256;

struct ActorSeq {
    crdt::ActorId actor {};
    std::uint64_t seq = 0;

    bool operator==(ActorSeq const&) const = default;
};

struct HeadsMessage {
    std::vector<crdt::ChangeHash> heads;
    std::vector<ActorSeq> clock;
};

struct ChangesMessage {
    std::vector<std::vector<std::uint8_t>> changes;
};

// BlobWant and BlobNone: content keys as 64 lower-case hexadecimal digits.
struct BlobKeysMessage {
    std::vector<std::string> keys;
};

// One piece of a blob. `bytes` points into the decoded payload.
struct BlobChunkView {
    std::string key;
    std::uint64_t total = 0;
    std::uint64_t offset = 0;
    std::span<std::uint8_t const> bytes;
};

struct WireFrame {
    MessageType type = MessageType::Heads;
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encode_heads(HeadsMessage const& message);
// One or more Changes messages holding `changes` in order; none for none.
// A change too large for any message is left out (it could never be sent).
std::vector<std::vector<std::uint8_t>> encode_changes(std::span<std::vector<std::uint8_t> const> changes);

// BlobWant or BlobNone messages (`type`) naming `keys`, split to the per-message
// limit; keys that are not content keys are left out.
std::vector<std::vector<std::uint8_t>> encode_blob_keys(MessageType type, std::span<std::string const> keys);
// `bytes` at `offset` of the blob `key` of `total` bytes.
std::vector<std::uint8_t> encode_blob_chunk(std::string_view key, std::uint64_t total, std::uint64_t offset,
    std::span<std::uint8_t const> bytes);

base::Result<HeadsMessage, WireError> decode_heads(std::span<std::uint8_t const> payload);
base::Result<ChangesMessage, WireError> decode_changes(std::span<std::uint8_t const> payload);
base::Result<BlobKeysMessage, WireError> decode_blob_keys(std::span<std::uint8_t const> payload);
// Refuses chunks past max_blob_bytes or max_blob_chunk_bytes, chunks that run
// past their total, and empty chunks of a non-empty blob.
base::Result<BlobChunkView, WireError> decode_blob_chunk(std::span<std::uint8_t const> payload);

// Splits a byte stream into frames. Fed in pieces of any size; after an error
// the reader stays failed.
class WireFrameReader {
public:
    base::Result<void, WireError> feed(std::span<std::uint8_t const> bytes);
    // The next complete frame, if any.
    std::optional<WireFrame> next();

private:
    base::Result<void, WireError> parse();

    std::vector<std::uint8_t> m_buffer;
    std::size_t m_offset = 0;
    std::vector<WireFrame> m_ready;
    std::size_t m_ready_taken = 0;
    std::optional<WireError> m_failed;
};

} // namespace docsync
