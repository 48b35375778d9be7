#include "src/platform/crdt/file_format.h"

#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/change.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace crdt {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic { 0x85, 'V', 'D', 'C' };
constexpr std::uint8_t kFileVersion = 1;
constexpr std::size_t kHeaderSize = 4 + 1 + 1 + 4 + 8 + 4;
constexpr int kCompressionLevel = 1;

std::uint32_t checksum(std::uint8_t kind, std::uint32_t compressed, std::uint64_t uncompressed,
    std::span<std::uint8_t const> payload)
{
    ByteWriter covered;
    covered.u8(kind);
    covered.u32le(compressed);
    covered.u64le(uncompressed);
    covered.raw(payload);
    ChangeHash hash = hash_bytes(covered.bytes());
    return std::uint32_t(hash[0]) | std::uint32_t(hash[1]) << 8 | std::uint32_t(hash[2]) << 16
        | std::uint32_t(hash[3]) << 24;
}

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Decompresses exactly one zstd frame of exactly `expected` bytes; the output
// grows as data arrives, so a lying size field cannot force a huge allocation.
bool decompress(std::span<std::uint8_t const> input, std::uint64_t expected, std::vector<std::uint8_t>& output)
{
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    if (!context)
        return false;
    ZSTD_inBuffer in { input.data(), input.size(), 0 };
    // Room for what honest data expands to, taken at once: growing step by
    // step would copy the output over and over.
    output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t(input.size()) * 16 + (1 << 20))));
    constexpr std::size_t kStep = 1 << 20;
    for (;;) {
        std::size_t produced = output.size();
        if (produced >= expected) {
            // Confirm the frame ends here.
            std::uint8_t extra;
            ZSTD_outBuffer out { &extra, 1, 0 };
            std::size_t rc = ZSTD_decompressStream(context.get(), &out, &in);
            return !ZSTD_isError(rc) && rc == 0 && out.pos == 0 && in.pos == in.size;
        }
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::size_t>(kStep, output.capacity() - produced), expected - produced));
        output.resize(produced + step);
        ZSTD_outBuffer out { output.data() + produced, step, 0 };
        std::size_t rc = ZSTD_decompressStream(context.get(), &out, &in);
        output.resize(produced + out.pos);
        if (ZSTD_isError(rc))
            return false;
        if (rc == 0)
            return output.size() == expected && in.pos == in.size;
        if (out.pos == 0 && in.pos == in.size)
            return false;
    }
}

} // namespace

std::vector<std::uint8_t> encode_chunk(ChunkKind kind, std::span<std::span<std::uint8_t const> const> changes)
{
    ByteWriter plain;
    std::size_t total = 0;
    for (auto change : changes)
        total += change.size() + 5;
    plain.bytes().reserve(total + 10);
    plain.varint(changes.size());
    for (auto change : changes) {
        plain.varint(change.size());
        plain.raw(change);
    }
    std::vector<std::uint8_t> const& raw = plain.bytes();

    std::vector<std::uint8_t> out(kHeaderSize + ZSTD_compressBound(raw.size()));
    std::size_t compressed = ZSTD_compress(out.data() + kHeaderSize, out.size() - kHeaderSize, raw.data(), raw.size(),
        kCompressionLevel);
    if (ZSTD_isError(compressed) || compressed > 0xFFFFFFFFu)
        base::stop("crdt: compressing a chunk failed");
    out.resize(kHeaderSize + compressed);

    ByteWriter header;
    header.raw(kMagic);
    header.u8(kFileVersion);
    header.u8(std::uint8_t(kind));
    header.u32le(static_cast<std::uint32_t>(compressed));
    header.u64le(raw.size());
    header.u32le(checksum(std::uint8_t(kind), static_cast<std::uint32_t>(compressed), raw.size(),
        std::span(out).subspan(kHeaderSize)));
    std::copy(header.bytes().begin(), header.bytes().end(), out.begin());
    return out;
}

base::Result<ChunkContents, LoadError> decode_chunk(std::span<std::uint8_t const> bytes)
{
    if (bytes.empty())
        return base::unexpected(LoadError::Empty);
    ByteReader in(bytes);
    auto magic = in.raw(std::min(bytes.size(), kMagic.size()));
    if (!std::equal(magic.begin(), magic.end(), kMagic.begin()))
        return base::unexpected(LoadError::BadMagic);
    if (bytes.size() < kMagic.size())
        return base::unexpected(LoadError::Corrupt);
    std::uint8_t version = in.u8();
    if (!in.ok())
        return base::unexpected(LoadError::Corrupt);
    if (version != kFileVersion)
        return base::unexpected(LoadError::UnsupportedVersion);
    std::uint8_t kind = in.u8();
    std::uint32_t compressed = in.u32le();
    std::uint64_t uncompressed = in.u64le();
    std::uint32_t sum = in.u32le();
    if (!in.ok() || compressed > in.remaining())
        return base::unexpected(LoadError::Corrupt);
    auto payload = in.raw(compressed);
    if (checksum(kind, compressed, uncompressed, payload) != sum)
        return base::unexpected(LoadError::BadChecksum);
    // Change histories (full of hashes) never compress anywhere near this
    // well; a size beyond it is a damaged or hostile header.
    if (uncompressed > std::uint64_t(compressed) * 1024 + (std::uint64_t(64) << 20))
        return base::unexpected(LoadError::Corrupt);
    if (kind != std::uint8_t(ChunkKind::Snapshot) && kind != std::uint8_t(ChunkKind::Changes))
        return base::unexpected(LoadError::Corrupt);

    ChunkContents contents;
    contents.size = kHeaderSize + compressed;
    if (!decompress(payload, uncompressed, contents.payload))
        return base::unexpected(LoadError::Corrupt);
    ByteReader plain(contents.payload);
    std::uint64_t count = plain.varint();
    if (!plain.ok() || count > plain.remaining())
        return base::unexpected(LoadError::Corrupt);
    contents.changes.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t size = plain.varint();
        if (size > plain.remaining())
            return base::unexpected(LoadError::Corrupt);
        contents.changes.push_back(plain.raw(size));
    }
    if (!plain.ok() || !plain.at_end())
        return base::unexpected(LoadError::Corrupt);
    return contents;
}

} // namespace crdt
