#pragma once

// The binary form of one change and its hash.
//
// Layout: version byte, author actor (16 bytes), seq, start op, time, message,
// deps (ascending 32-byte hashes), the other actors the ops refer to, then the
// ops. Op ids inside a change name actors by position: 0 is the author, k the
// k-th of the other actors. The hash is the SHA-256 of exactly these bytes.

#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/op.h"
#include "src/platform/crdt/types.h"

#include <cstdint>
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

// A change as read from bytes; its ops still name actors by change position.
struct DecodedChange {
    ChangeHeader header;
    std::vector<ActorId> actors; // [0] is the author
    std::vector<Op> ops;
    std::uint64_t op_count = 0;  // op ids used: the sum of the ops' widths
    ChangeHash hash {};
};

// Encodes ops whose ids use `table` indices; `author` is the table index of header.actor.
std::vector<std::uint8_t> encode_change(ChangeHeader const& header, std::span<Op const> ops,
    ActorTable const& table, std::uint32_t author);

// Decodes and checks the structure of a change; nothing for malformed bytes.
// `hash` is hash_bytes(bytes), when the caller has it already.
std::optional<DecodedChange> decode_change(std::span<std::uint8_t const> bytes, std::optional<ChangeHash> hash = {});

ChangeHash hash_bytes(std::span<std::uint8_t const> bytes);

} // namespace crdt
