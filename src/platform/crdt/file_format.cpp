#include "src/platform/crdt/file_format.h"

#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/change.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace crdt {

namespace {

constexpr std::array<std::uint8_t, 4> file_magic { 0x85, 'V', 'D', 'C' };
constexpr std::uint8_t file_version = 1;
constexpr std::size_t header_size = 4 + 1 + 1 + 4 + 8 + 4;
constexpr int compression_level = 1;

// CRC-32C (Castagnoli), reflected, as iSCSI and ext4 use it.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        table[i] = crc;
    }
    return table;
}();

std::uint32_t crc32c_portable(std::uint32_t crc, std::span<std::uint8_t const> bytes)
{
    for (std::uint8_t byte : bytes)
        crc = crc_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(std::uint32_t crc, std::span<std::uint8_t const> bytes)
{
    std::uint8_t const* at = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t wide = crc;
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        wide = __builtin_ia32_crc32di(wide, word);
    }
    crc = static_cast<std::uint32_t>(wide);
    for (; left > 0; ++at, --left)
        crc = __builtin_ia32_crc32qi(crc, *at);
    return crc;
}
#endif

std::uint32_t crc32c_update(std::uint32_t crc, std::span<std::uint8_t const> bytes)
{
#if defined(__x86_64__)
    static bool const hardware = __builtin_cpu_supports("sse4.2");
    if (hardware)
        return crc32c_sse42(crc, bytes);
#endif
    return crc32c_portable(crc, bytes);
}

// The checksum of a chunk: over its kind, sizes and payload. Version 1
// chunks carry the first 4 bytes of the SHA-256 of them; version 2 chunks,
// which hold whole histories and states (tens of megabytes read at every
// open), the CRC-32C, which the processor computes several times faster
// and which catches damage just as well.
std::uint32_t checksum(std::uint8_t version, std::uint8_t kind, std::uint32_t compressed, std::uint64_t uncompressed,
    std::span<std::uint8_t const> payload)
{
    ByteWriter fields;
    fields.u8(kind);
    fields.u32le(compressed);
    fields.u64le(uncompressed);
    if (version >= 2)
        return ~crc32c_update(crc32c_update(~0u, fields.bytes()), payload);
    // Hashed in pieces: the payload is not copied next to the fields first.
    ChangeHash hash = hash_pieces({ std::span<std::uint8_t const>(fields.bytes()), payload });
    return std::uint32_t(hash[0]) | std::uint32_t(hash[1]) << 8 | std::uint32_t(hash[2]) << 16
        | std::uint32_t(hash[3]) << 24;
}

std::size_t varint_size(std::uint64_t value)
{
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Compresses a payload handed over in pieces into one zstd frame appended to
// `out`: the pieces (every change of a history) are never copied into one
// plain buffer first, which would double what a save allocates and touches.
// One compression and one decompression context per thread, reused from
// frame to frame: a context allocates its working memory on first use, and
// fresh memory for every frame of a save or load (a state is dozens of
// them) costs a page fault per page each time.
ZSTD_CCtx* compression_context()
{
    thread_local std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    if (!context || ZSTD_isError(ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters)))
        base::stop("crdt: setting up compression failed");
    return context.get();
}

class FrameWriter {
public:
    FrameWriter(std::uint64_t total, std::vector<std::uint8_t>& out)
        : m_context(compression_context())
        , m_out(out)
    {
        if (ZSTD_isError(ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel, compression_level))
            || ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(m_context, total)))
            base::stop("crdt: setting up compression failed");
    }

    void write(std::span<std::uint8_t const> piece) { run(piece, ZSTD_e_continue); }
    void finish() { run({}, ZSTD_e_end); }

private:
    void run(std::span<std::uint8_t const> piece, ZSTD_EndDirective mode)
    {
        ZSTD_inBuffer in { piece.data(), piece.size(), 0 };
        for (;;) {
            ZSTD_outBuffer out { m_staging.data(), m_staging.size(), 0 };
            std::size_t rc = ZSTD_compressStream2(m_context, &out, &in, mode);
            if (ZSTD_isError(rc))
                base::stop("crdt: compressing a chunk failed");
            m_out.insert(m_out.end(), m_staging.begin(), m_staging.begin() + static_cast<std::ptrdiff_t>(out.pos));
            bool drained = mode == ZSTD_e_end ? rc == 0 : in.pos == in.size;
            if (drained)
                return;
        }
    }

    ZSTD_CCtx* m_context;
    std::vector<std::uint8_t>& m_out;
    std::vector<std::uint8_t>& m_staging = staging();

    static std::vector<std::uint8_t>& staging()
    {
        thread_local std::vector<std::uint8_t> buffer(ZSTD_CStreamOutSize());
        return buffer;
    }
};

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Reads one zstd frame that holds exactly `expected` bytes, piece by piece,
// straight into where each piece belongs: the plain payload (a whole
// history) never sits in one buffer of its own.
ZSTD_DCtx* decompression_context()
{
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    if (context && ZSTD_isError(ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only)))
        return nullptr;
    return context.get();
}

class FrameReader {
public:
    FrameReader(std::span<std::uint8_t const> input, std::uint64_t expected)
        : m_context(decompression_context())
        , m_in { input.data(), input.size(), 0 }
        , m_left(expected)
    {
    }

    std::uint64_t left() const { return m_left; }

    // Fills `dest` completely; false when the frame ends first or is damaged.
    bool read(std::span<std::uint8_t> dest)
    {
        if (!m_context || dest.size() > m_left)
            return false;
        ZSTD_outBuffer out { dest.data(), dest.size(), 0 };
        while (out.pos < out.size) {
            if (m_frame_done)
                return false;
            std::size_t before_in = m_in.pos;
            std::size_t before_out = out.pos;
            std::size_t rc = ZSTD_decompressStream(m_context, &out, &m_in);
            if (ZSTD_isError(rc))
                return false;
            m_frame_done = rc == 0;
            if (m_in.pos == before_in && out.pos == before_out)
                return false;
        }
        m_left -= dest.size();
        return true;
    }

    bool varint(std::uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t byte = 0;
            if (!read(std::span(&byte, 1)) || (shift == 63 && byte > 1))
                return false;
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    // Reads `size` bytes into `dest`. The buffer grows as data arrives, so a
    // lying size field cannot force a huge allocation.
    bool read_into(std::vector<std::uint8_t>& dest, std::uint64_t size)
    {
        if (size > m_left)
            return false;
        dest.clear();
        constexpr std::uint64_t first_step = 1 << 20;
        while (dest.size() < size) {
            std::size_t have = dest.size();
            std::size_t step = static_cast<std::size_t>(
                std::min<std::uint64_t>(size - have, std::max<std::uint64_t>(first_step, have)));
            dest.resize(have + step);
            if (!read(std::span(dest).subspan(have)))
                return false;
        }
        return true;
    }

    // Whether the frame, and the input with it, end exactly here.
    bool at_end()
    {
        if (!m_context || m_left != 0)
            return false;
        if (m_frame_done)
            return m_in.pos == m_in.size;
        std::uint8_t extra;
        ZSTD_outBuffer out { &extra, 1, 0 };
        std::size_t rc = ZSTD_decompressStream(m_context, &out, &m_in);
        return !ZSTD_isError(rc) && rc == 0 && out.pos == 0 && m_in.pos == m_in.size;
    }

private:
    ZSTD_DCtx* m_context;
    ZSTD_inBuffer m_in;
    std::uint64_t m_left;
    bool m_frame_done = false; // the frame's last byte has been handed out
};

} // namespace

namespace {

constexpr std::uint8_t version_of(ChunkKind kind)
{
    return kind == ChunkKind::History || kind == ChunkKind::State ? 2 : 1;
}

bool known_kind(std::uint8_t kind)
{
    return kind >= std::uint8_t(ChunkKind::Snapshot) && kind <= std::uint8_t(ChunkKind::State);
}

} // namespace

void finish_chunk(std::vector<std::uint8_t>& out, ChunkKind kind, std::uint64_t plain_size)
{
    finish_chunk(out, 0, kind, plain_size);
}

void finish_chunk(std::vector<std::uint8_t>& out, std::size_t start, ChunkKind kind, std::uint64_t plain_size)
{
    if (out.size() < start + header_size || out.size() - start - header_size > 0xFFFFFFFFu)
        base::stop("crdt: a chunk too large to write");
    std::size_t compressed = out.size() - start - header_size;
    // Written in place over the room left at the front.
    auto store = [&](std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            out[start + at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    std::copy(file_magic.begin(), file_magic.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    out[start + 4] = version_of(kind);
    out[start + 5] = std::uint8_t(kind);
    store(6, compressed, 4);
    store(10, plain_size, 8);
    store(18,
        checksum(version_of(kind), std::uint8_t(kind), static_cast<std::uint32_t>(compressed), plain_size,
            std::span(out).subspan(start + header_size)),
        4);
}

void compress_frame(std::span<std::span<std::uint8_t const> const> pieces, std::vector<std::uint8_t>& out)
{
    std::uint64_t total = 0;
    for (auto piece : pieces)
        total += piece.size();
    FrameWriter frame(total, out);
    for (auto piece : pieces)
        frame.write(piece);
    frame.finish();
}

bool decompress_frame(std::span<std::uint8_t const> input, std::uint64_t plain_size, std::vector<std::uint8_t>& plain)
{
    if (plain_size > std::uint64_t(input.size()) * 1024 + (std::uint64_t(64) << 20))
        return false;
    FrameReader frame(input, plain_size);
    // The frame's own header says how much it holds; when that agrees, the
    // buffer is sized once. Otherwise it grows with what arrives, so that a
    // lying size cannot force a huge allocation.
    if (plain_size <= std::uint64_t(input.size()) * 64 + (std::uint64_t(16) << 20)
        && ZSTD_getFrameContentSize(input.data(), input.size()) == plain_size) {
        plain.resize(static_cast<std::size_t>(plain_size));
        return frame.read(plain) && frame.at_end();
    }
    return frame.read_into(plain, plain_size) && frame.at_end();
}

std::vector<std::uint8_t> changes_payload(std::span<std::span<std::uint8_t const> const> changes)
{
    ByteWriter out;
    std::size_t total = varint_size(changes.size());
    for (auto change : changes)
        total += varint_size(change.size()) + change.size();
    out.bytes().reserve(total);
    out.varint(changes.size());
    for (auto change : changes) {
        out.varint(change.size());
        out.raw(change);
    }
    return out.take();
}

std::vector<std::uint8_t> encode_chunk(ChunkKind kind, std::span<std::span<std::uint8_t const> const> changes)
{
    std::uint64_t raw_size = varint_size(changes.size());
    for (auto change : changes)
        raw_size += varint_size(change.size()) + change.size();

    std::vector<std::uint8_t> out;
    // Histories compress about threefold; a little more room than that
    // keeps the buffer from moving while it fills.
    out.reserve(header_size + static_cast<std::size_t>(raw_size / 3) + 4096);
    out.resize(header_size);
    FrameWriter frame(raw_size, out);
    ByteWriter prefix;
    prefix.varint(changes.size());
    frame.write(prefix.bytes());
    for (auto change : changes) {
        prefix.bytes().clear();
        prefix.varint(change.size());
        frame.write(prefix.bytes());
        frame.write(change);
    }
    frame.finish();
    finish_chunk(out, kind, raw_size);
    return out;
}

std::uint32_t crc32c(std::span<std::uint8_t const> bytes)
{
    return ~crc32c_update(~0u, bytes);
}

base::Result<RawChunk, LoadError> read_chunk(std::span<std::uint8_t const> bytes)
{
    if (bytes.empty())
        return base::unexpected(LoadError::Empty);
    ByteReader in(bytes);
    auto magic = in.raw(std::min(bytes.size(), file_magic.size()));
    if (!std::equal(magic.begin(), magic.end(), file_magic.begin()))
        return base::unexpected(LoadError::BadMagic);
    if (bytes.size() < file_magic.size())
        return base::unexpected(LoadError::Corrupt);
    std::uint8_t version = in.u8();
    if (!in.ok())
        return base::unexpected(LoadError::Corrupt);
    if (version != 1 && version != 2)
        return base::unexpected(LoadError::UnsupportedVersion);
    std::uint8_t kind = in.u8();
    std::uint32_t compressed = in.u32le();
    std::uint64_t uncompressed = in.u64le();
    std::uint32_t sum = in.u32le();
    if (!in.ok() || compressed > in.remaining())
        return base::unexpected(LoadError::Corrupt);
    auto payload = in.raw(compressed);
    if (checksum(version, kind, compressed, uncompressed, payload) != sum)
        return base::unexpected(LoadError::BadChecksum);
    // Change histories (full of hashes) never compress anywhere near this
    // well; a size beyond it is a damaged or hostile header.
    if (uncompressed > std::uint64_t(compressed) * 1024 + (std::uint64_t(64) << 20))
        return base::unexpected(LoadError::Corrupt);
    if (!known_kind(kind) || version != version_of(ChunkKind(kind)))
        return base::unexpected(LoadError::Corrupt);
    return RawChunk { ChunkKind(kind), header_size + compressed, uncompressed, payload };
}

std::optional<HistoryFrames> history_frames(RawChunk const& chunk)
{
    if (chunk.kind != ChunkKind::History)
        return std::nullopt;
    ByteReader in(chunk.payload);
    HistoryFrames frames;
    frames.meta_plain = in.varint();
    std::uint64_t meta_packed = in.varint();
    if (!in.ok() || meta_packed > in.remaining())
        return std::nullopt;
    frames.meta = in.raw(meta_packed);
    frames.changes_plain = in.varint();
    if (!in.ok() || frames.meta_plain + frames.changes_plain > chunk.plain_size)
        return std::nullopt;
    frames.changes = chunk.payload.subspan(in.position());
    return frames;
}

std::optional<std::vector<std::vector<std::uint8_t>>> read_changes_frame(std::span<std::uint8_t const> input,
    std::uint64_t plain_size)
{
    FrameReader plain(input, plain_size);
    std::uint64_t count = 0;
    // Each change takes at least its length byte.
    if (!plain.varint(count) || count > plain.left())
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> changes;
    // The count is not trusted for more than a modest reservation.
    changes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 4096)));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t size = 0;
        if (!plain.varint(size) || !plain.read_into(changes.emplace_back(), size))
            return std::nullopt;
    }
    if (!plain.at_end())
        return std::nullopt;
    return changes;
}

base::Result<ChunkContents, LoadError> decode_chunk(std::span<std::uint8_t const> bytes)
{
    RawChunk chunk = TRY(read_chunk(bytes));
    ChunkContents contents;
    contents.size = chunk.size;
    contents.kind = chunk.kind;
    if (chunk.kind == ChunkKind::State)
        return contents;
    std::span<std::uint8_t const> frame = chunk.payload;
    std::uint64_t plain_size = chunk.plain_size;
    if (chunk.kind == ChunkKind::History) {
        auto frames = history_frames(chunk);
        if (!frames)
            return base::unexpected(LoadError::Corrupt);
        frame = frames->changes;
        plain_size = frames->changes_plain;
    }
    auto changes = read_changes_frame(frame, plain_size);
    if (!changes)
        return base::unexpected(LoadError::Corrupt);
    contents.changes = std::move(*changes);
    return contents;
}

std::optional<std::size_t> claimed_chunk_size(std::span<std::uint8_t const> bytes)
{
    if (bytes.size() < header_size)
        return std::nullopt;
    ByteReader in(bytes.subspan(6, 4));
    std::size_t size = header_size + in.u32le();
    if (size > bytes.size())
        return std::nullopt;
    return size;
}

std::size_t find_chunk_magic(std::span<std::uint8_t const> bytes, std::size_t from)
{
    if (from >= bytes.size())
        return bytes.size();
    auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), file_magic.begin(),
        file_magic.end());
    return static_cast<std::size_t>(found - bytes.begin());
}

} // namespace crdt
