#pragma once

// The sync protocol's messages on a QUIC stream: one type byte, the payload
// length as an unsigned LEB128 varint, then the payload.
//
//   Heads   (1): count, 32-byte change hashes; count, (16-byte actor, varint
//                seq) pairs — the sender's heads and, per actor, the highest
//                change sequence it holds.
//   Changes (2): count, (varint length, encoded change) entries.
//
// A Heads message asks the receiver for every change the sender lacks; the
// per-actor clock lets the receiver work that out exactly even when the
// sender's heads are unknown to it (both sides edited while apart).

#include "src/platform/base/result.h"
#include "src/platform/crdt/types.h"
#include "src/platform/docsync/sync_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace docsync {

enum class MessageType : std::uint8_t {
    Heads = 1,
    Changes = 2,
};

// Anything longer is refused and its sender disconnected.
constexpr std::size_t max_message_bytes = 32 * 1024 * 1024;
// Changes are sent in messages of about this size so that a large catch-up
// is merged in steps instead of one long stall.
constexpr std::size_t changes_batch_bytes = 1024 * 1024;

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

struct WireFrame {
    MessageType type = MessageType::Heads;
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encode_heads(HeadsMessage const& message);
// One or more Changes messages holding `changes` in order; none for none.
// A change too large for any message is left out (it could never be sent).
std::vector<std::vector<std::uint8_t>> encode_changes(std::span<std::vector<std::uint8_t> const> changes);

base::Result<HeadsMessage, WireError> decode_heads(std::span<std::uint8_t const> payload);
base::Result<ChangesMessage, WireError> decode_changes(std::span<std::uint8_t const> payload);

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
