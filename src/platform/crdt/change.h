#pragma once

// The binary form of one change and its hash.
//
// Layout: version byte, author actor (16 bytes), seq, start op, time, message,
// deps (ascending 32-byte hashes), the other actors the ops refer to, then the
// ops. Op ids inside a change name actors by position: 0 is the author, k the
// k-th of the other actors. The hash is the SHA-256 of exactly these bytes.

#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/op.h"
#include "src/platform/crdt/types.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace crdt {

struct ChangeHeader {
    ActorId actor {};
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time = 0;
    std::string message;
    std::vector<ChangeHash> deps; // ascending
};

// A change's header as read from bytes. Its ops are read one at a time with
// an OpReader over the same bytes, straight into the document: a whole
// change's ops never sit decoded in memory at once.
struct DecodedChange {
    ChangeHeader header;
    std::vector<ActorId> actors; // [0] is the author
    std::size_t ops_offset = 0;  // where the ops start in the change's bytes
    ChangeHash hash {};
};

// Reads the ops of a change; they name actors by change position.
class OpReader {
public:
    // `bytes` are the change's bytes (as given to decode_change).
    OpReader(std::span<std::uint8_t const> bytes, DecodedChange const& change);

    bool done() const { return m_left == 0; }
    // Reads the next op into `op`, reusing its storage. False on malformed
    // bytes or when none are left.
    bool next(Op& op);
    // Op ids used so far: the sum of the widths of the ops read.
    std::uint64_t op_count() const { return m_op_count; }
    // After the last op: whether the bytes ended exactly there and the ids
    // stay in range.
    bool finished_cleanly() const;

private:
    ByteReader m_in;
    std::size_t m_actor_count;
    std::uint64_t m_start_op;
    std::uint64_t m_left = 0;
    std::uint64_t m_op_count = 0;
};

// Encodes ops whose ids use `table` indices; `author` is the table index of header.actor.
std::vector<std::uint8_t> encode_change(ChangeHeader const& header, std::span<Op const> ops, ActorTable const& table,
    std::uint32_t author);

// Decodes a change's header; nothing for malformed bytes. `hash` is
// hash_bytes(bytes), when the caller has it already. With
// CheckOps::All every op is read once to check its structure too; with
// CheckOps::Later that is left to the OpReader that applies them.
enum class CheckOps : std::uint8_t {
    All,
    Later,
};
std::optional<DecodedChange> decode_change(std::span<std::uint8_t const> bytes, std::optional<ChangeHash> hash = {},
    CheckOps check = CheckOps::All);

ChangeHash hash_bytes(std::span<std::uint8_t const> bytes);
// The SHA-256 of the pieces one after another.
ChangeHash hash_pieces(std::initializer_list<std::span<std::uint8_t const>> pieces);

} // namespace crdt
