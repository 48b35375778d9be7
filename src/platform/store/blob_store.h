#pragma once

// The shared-content store: immutable byte blobs addressed by the SHA-256 of
// their content, written as 64 lower-case hexadecimal digits. The same bytes
// always get the same key, so storing twice keeps one copy, and a key names
// its content for good: a blob that no longer matches its key reads as absent.
//
// Threads: every operation may be called from any thread.

#include "src/platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace store {

enum class BlobErrorKind : std::uint8_t {
    TooLarge,    // one blob over the per-blob limit
    StoreFull,   // the store's byte or blob-count limit would be exceeded
    KeyMismatch, // put_checked: the bytes do not hash to the expected key
    InvalidKey,  // not 64 lower-case hexadecimal digits
    InputOutput, // the store's files cannot be read or written
};

struct BlobError {
    BlobErrorKind kind = BlobErrorKind::InputOutput;
    std::string message; // one line, e.g. "blob of 40000000 bytes exceeds the limit of 33554432 bytes"
};

// What evict_unreferenced removed.
struct EvictStats {
    std::size_t blobs = 0;
    std::uint64_t bytes = 0;
};

// What content sniffing found in the leading bytes of a blob.
struct SniffResult {
    std::uint32_t width = 0; // 0 and 0 when the bytes are not a known image format
    std::uint32_t height = 0;
};

class BlobStore {
public:
    virtual ~BlobStore() = default;

    // The stored bytes, or nothing when the key is unknown, invalid, or its
    // file is damaged.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    // Stores the bytes and returns their key. Storing bytes already present
    // succeeds without a second copy.
    virtual base::Result<std::string, BlobError> put(std::span<std::uint8_t const> bytes) = 0;
    // As put, for bytes that arrive under a key (from a peer): refuses them
    // unless they hash to `expected_key`.
    virtual base::Result<std::string, BlobError>
    put_checked(std::span<std::uint8_t const> bytes, std::string_view expected_key) = 0;
    // Removes every stored blob whose key is not in `referenced`.
    virtual base::Result<EvictStats, BlobError> evict_unreferenced(std::span<std::string const> referenced) = 0;
    virtual bool has(std::string_view key) const = 0;
    // Image dimensions from the leading bytes of `bytes`.
    virtual SniffResult sniff(std::span<std::uint8_t const> bytes) const = 0;
};

// True for 64 lower-case hexadecimal digits.
bool is_valid_key(std::string_view key);

// The key of some bytes: their SHA-256 as 64 lower-case hexadecimal digits.
std::string key_for(std::span<std::uint8_t const> bytes);

} // namespace store
