#pragma once

// The document file: a sequence of chunks, each holding changes.
//
// Chunk: magic "\x85VDC", version byte, kind byte, compressed payload size
// (u32 LE), uncompressed size (u64 LE), checksum (first 4 bytes of the SHA-256
// of the kind, sizes and payload, LE), then the payload: a zstd frame of a
// varint change count followed by each change as varint length and bytes.
// A full save is one Snapshot chunk (the history in causal order, then any
// changes that wait for missing deps); incremental saves append Changes
// chunks. A reader that finds a damaged chunk can find the next one by its
// header's size or by its magic.

#include "src/platform/base/result.h"
#include "src/platform/crdt/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace crdt {

enum class ChunkKind : std::uint8_t {
    Snapshot = 1,
    Changes = 2,
};

std::vector<std::uint8_t> encode_chunk(ChunkKind kind, std::span<std::span<std::uint8_t const> const> changes);

struct ChunkContents {
    std::size_t size = 0; // bytes of the chunk
    std::vector<std::vector<std::uint8_t>> changes;
};

// Reads the chunk at the start of `bytes`. Errors: BadMagic, UnsupportedVersion,
// BadChecksum (complete but damaged), Corrupt (incomplete or undecodable).
base::Result<ChunkContents, LoadError> decode_chunk(std::span<std::uint8_t const> bytes);

// The size the header at the start of `bytes` gives its chunk, when the
// header is complete and the chunk would end within `bytes`. Nothing else is
// checked: this is for finding where a damaged chunk ended, whose size field
// usually survived whatever damaged it, and the answer is only a guess until
// a chunk decodes there.
std::optional<std::size_t> claimed_chunk_size(std::span<std::uint8_t const> bytes);

// The offset of the first chunk magic at or after `from`, or bytes.size().
std::size_t find_chunk_magic(std::span<std::uint8_t const> bytes, std::size_t from);

} // namespace crdt
