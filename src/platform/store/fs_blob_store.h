#pragma once

// The shared-content store on the local file system. Each blob is one file
// under <root>/blobs/<first two digits of the key>/<key>; a write goes to a
// temporary file under <root>/tmp that is fsynced and renamed into place, so
// a crash never leaves a partial blob under a key.

#include "src/platform/store/blob_store.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace store {

struct StoreLimits {
    std::uint64_t max_blob_bytes = 33554432;   // one blob
    std::uint64_t max_total_bytes = 268435456; // all blobs together
    std::uint64_t max_blob_count = 8192;
    // Keys the replica tracks as wanted or known (blob_registry.h); not a
    // limit of the store itself.
    std::uint64_t max_tracked_keys = 16384;
};

class FsBlobStore final : public BlobStore {
public:
    // $XDG_DATA_HOME (else ~/.local/share) + "vuma-store"; "vuma-store" in the
    // working directory when no home directory is known.
    static std::filesystem::path default_root();

    // Creates the folders under `root` when missing and counts what is
    // already stored. Fails when the folders cannot be created or read.
    static base::Result<std::shared_ptr<FsBlobStore>, BlobError> create(std::filesystem::path root, StoreLimits limits);

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    base::Result<std::string, BlobError> put(std::span<std::uint8_t const> bytes) override;
    base::Result<std::string, BlobError> put_checked(std::span<std::uint8_t const> bytes,
        std::string_view expected_key) override;
    base::Result<EvictStats, BlobError> evict_unreferenced(std::span<std::string const> referenced) override;
    bool has(std::string_view key) const override;
    SniffResult sniff(std::span<std::uint8_t const> bytes) const override;

    std::filesystem::path const& root() const { return m_root; }
    StoreLimits const& limits() const { return m_limits; }
    // Bytes and blobs stored now, as this process counts them.
    std::uint64_t total_bytes() const;
    std::uint64_t blob_count() const;

private:
    FsBlobStore(std::filesystem::path root, StoreLimits limits);
    std::filesystem::path blob_path(std::string_view key) const;
    base::Result<std::string, BlobError> store_bytes(std::span<std::uint8_t const> bytes, std::string key);

    std::filesystem::path m_root;
    StoreLimits m_limits;
    mutable std::mutex m_mutex; // guards the counters and serialises writes
    std::uint64_t m_total_bytes = 0;
    std::uint64_t m_blob_count = 0;
};

} // namespace store
