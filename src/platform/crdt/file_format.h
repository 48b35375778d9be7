#pragma once

// The document file: a sequence of chunks, each holding changes.
//
// Chunk: magic "\x85VDC", version byte, kind byte, compressed payload size
// (u32 LE), uncompressed size (u64 LE), checksum of the kind, sizes and
// payload (version 1: the first 4 bytes of their SHA-256, LE; version 2:
// their CRC-32C, LE), then the payload: a zstd frame of a
// varint change count followed by each change as varint length and bytes.
// Incremental saves append Changes chunks. A reader that finds a damaged
// chunk can find the next one by its header's size or by its magic.
//
// A full save is made of History chunks (version 2), then one State chunk
// (version 2), then, when there are any, a Changes chunk of the changes that
// wait for missing deps. Each History chunk holds a stretch of the history
// in causal order, in two zstd frames: first what a document needs of every
// change without its ops (hash, author, seq, start op, op count, time,
// message, deps), then the changes themselves in the Changes payload form.
// Payload: varint plain size and varint packed size of the first frame, the
// frame, varint plain size of the second frame, the frame. A save copies the
// History chunks a document was loaded from as they are, so the history is
// compressed once, not at every save. The State chunk is the document's
// state after exactly the history before it (see OpSet::write_state): a
// reader that has all of it and the History chunks needs to replay nothing.
// A reader that cannot use the state replays the History chunks instead.
//
// Earlier versions wrote a full save as one Snapshot chunk (version 1): the
// history in causal order, then any changes that wait for missing deps.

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
    History = 3,
    State = 4,
};

constexpr std::size_t chunk_header_size = 22;

// A Snapshot or Changes chunk of `changes`.
std::vector<std::uint8_t> encode_chunk(ChunkKind kind, std::span<std::span<std::uint8_t const> const> changes);

// Building a chunk whose payload the caller lays out: `chunk` starts with
// chunk_header_size bytes of room, the payload follows, and finish_chunk
// writes the header over the room. `plain_size` is what the payload's
// frames hold uncompressed.
void finish_chunk(std::vector<std::uint8_t>& chunk, ChunkKind kind, std::uint64_t plain_size);
// The same for a chunk that starts at `start` of `out` and runs to its end.
void finish_chunk(std::vector<std::uint8_t>& out, std::size_t start, ChunkKind kind, std::uint64_t plain_size);
// Appends one zstd frame of the pieces, one after another, to `out`.
void compress_frame(std::span<std::span<std::uint8_t const> const> pieces, std::vector<std::uint8_t>& out);
// Reads the plain bytes of the zstd frame that is all of `frame` into `out`
// (whose memory is reused); false unless they are exactly `plain_size` bytes.
bool decompress_frame(std::span<std::uint8_t const> frame, std::uint64_t plain_size, std::vector<std::uint8_t>& out);
// The payload form of a Changes chunk: a varint count, then each change's
// varint length and bytes.
std::vector<std::uint8_t> changes_payload(std::span<std::span<std::uint8_t const> const> changes);

// A chunk whose header and checksum are good, its payload not read yet.
struct RawChunk {
    ChunkKind kind = ChunkKind::Changes;
    std::size_t size = 0; // bytes of the chunk
    std::uint64_t plain_size = 0;
    std::span<std::uint8_t const> payload;
};
// Errors as decode_chunk's.
base::Result<RawChunk, LoadError> read_chunk(std::span<std::uint8_t const> bytes);

// The two frames of a History chunk's payload.
struct HistoryFrames {
    std::span<std::uint8_t const> meta;
    std::uint64_t meta_plain = 0;
    std::span<std::uint8_t const> changes;
    std::uint64_t changes_plain = 0;
};
std::optional<HistoryFrames> history_frames(RawChunk const& chunk);
// The changes of a changes frame (Snapshot, Changes or History chunk).
std::optional<std::vector<std::vector<std::uint8_t>>> read_changes_frame(std::span<std::uint8_t const> frame,
    std::uint64_t plain_size);

struct ChunkContents {
    std::size_t size = 0; // bytes of the chunk
    ChunkKind kind = ChunkKind::Changes;
    std::vector<std::vector<std::uint8_t>> changes;
};

// Reads the chunk at the start of `bytes`: the changes of a Snapshot,
// Changes or History chunk; none of a State chunk, whose checksum is all
// that is checked. Errors: BadMagic, UnsupportedVersion,
// BadChecksum (complete but damaged), Corrupt (incomplete or undecodable).
base::Result<ChunkContents, LoadError> decode_chunk(std::span<std::uint8_t const> bytes);

// The size the header at the start of `bytes` gives its chunk, when the
// header is complete and the chunk would end within `bytes`. Nothing else is
// checked: this is for finding where a damaged chunk ended, whose size field
// usually survived whatever damaged it, and the answer is only a guess until
// a chunk decodes there.
std::optional<std::size_t> claimed_chunk_size(std::span<std::uint8_t const> bytes);

// The CRC-32C of `bytes` (what version 2 chunks are checked with).
std::uint32_t crc32c(std::span<std::uint8_t const> bytes);

// The offset of the first chunk magic at or after `from`, or bytes.size().
std::size_t find_chunk_magic(std::span<std::uint8_t const> bytes, std::size_t from);

} // namespace crdt
