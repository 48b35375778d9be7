/*
 * Keeps each blob as a file named by the key computed from its content, so storing the same bytes
 * twice leaves one file. Both put variants check their input first and then meet in store_bytes,
 * which holds the mutex while it checks the store's limits, writes the file and raises the
 * counters. create seeds those counters by scanning the folder and eviction lowers them; they are
 * this process's own view, so another process working in the same folder makes them drift. get and
 * has read the file system without taking the mutex.
 */
#include "src/platform/store/fs_blob_store.h"

#include "src/platform/base/atomic_file.h"
#include "src/platform/base/home_dir.h"
#include "src/platform/store/sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace store {

namespace fs = std::filesystem;

namespace {

BlobError io_error(std::string what, fs::path const& path, int error_number)
{
    return { BlobErrorKind::InputOutput, what + " " + path.string() + ": " + std::strerror(error_number) };
}

std::optional<std::vector<std::uint8_t>> read_file(fs::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // Sized once: growing a vector to a large blob touches about twice its
    // size in fresh memory, which a peer fetching it waits for.
    struct stat info { };
    // The size is only a hint: when fstat fails or the file changes meanwhile, the loop below
    // still reads up to the end of the file.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; another error drops the bytes gathered so
        // far, so a caller never receives part of a file.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

// The process id separates processes sharing the folder and the counter separates calls within
// one, giving for example put-4242-0.tmp and then put-4242-1.tmp.
std::string temp_name()
{
    static std::atomic<std::uint64_t> counter { 0 };
    return "put-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

} // namespace

fs::path FsBlobStore::default_root()
{
    if (auto data_home = base::xdg_data_home())
        return *data_home / "vuma-store";
    return fs::path("vuma-store");
}

FsBlobStore::FsBlobStore(fs::path root, StoreLimits limits)
    : m_root(std::move(root))
    , m_limits(limits)
{
}

base::Result<std::shared_ptr<FsBlobStore>, BlobError> FsBlobStore::create(fs::path root, StoreLimits limits)
{
    std::error_code ec;
    for (auto const& dir : { root / "blobs", root / "tmp" }) {
        fs::create_directories(dir, ec);
        if (ec)
            return base::unexpected(io_error("cannot create", dir, ec.value()));
    }
    // The constructor is private, so make_shared cannot be used here. root is moved only now
    // because the loop above still built its paths from it.
    std::shared_ptr<FsBlobStore> store(new FsBlobStore(std::move(root), limits));

    // Temporary files are leftovers of writes a crash interrupted.
    for (auto it = fs::directory_iterator(store->m_root / "tmp", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        fs::remove(it->path(), ec);

    // Cleaning tmp/ is best effort: an error left over from it is dropped here and does not fail
    // create.
    ec.clear();
    for (auto it = fs::recursive_directory_iterator(store->m_root / "blobs", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        // Folders and files whose names are not valid keys are passed over, so foreign files do
        // not use up the limits.
        if (!it->is_regular_file(size_ec) || !is_valid_key(it->path().filename().string()))
            continue;
        std::uintmax_t size = it->file_size(size_ec);
        if (size_ec)
            continue;
        store->m_total_bytes += size;
        store->m_blob_count += 1;
    }
    // An error also ends the loop, so only ec tells a full scan from one cut short. Accepting the
    // latter would leave the counters too low and let the store outgrow its limits.
    if (ec)
        return base::unexpected(io_error("cannot read", store->m_root / "blobs", ec.value()));
    return store;
}

// The first two characters of the key name a subfolder, so a key starting with ab12 lands in
// blobs/ab/. The key becomes part of a path, so callers pass only one they have validated or
// computed from content.
fs::path FsBlobStore::blob_path(std::string_view key) const
{
    return m_root / "blobs" / std::string(key.substr(0, 2)) / std::string(key);
}

// A malformed key, an unreadable file and content that does not match its key all give nothing, so
// the caller cannot tell a missing blob from a damaged one. Each successful call hashes the whole
// blob.
std::optional<std::vector<std::uint8_t>> FsBlobStore::get(std::string_view key) const
{
    if (!is_valid_key(key))
        return std::nullopt;
    auto bytes = read_file(blob_path(key));
    if (!bytes)
        return std::nullopt;
    // A damaged file must not pass for the content its key names.
    if (key_for(*bytes) != key)
        return std::nullopt;
    return bytes;
}

// Looks only for a regular file and does not hash it, so this can be true for a damaged blob that
// get then refuses.
bool FsBlobStore::has(std::string_view key) const
{
    if (!is_valid_key(key))
        return false;
    std::error_code ec;
    return fs::is_regular_file(blob_path(key), ec);
}

base::Result<std::string, BlobError> FsBlobStore::put(std::span<std::uint8_t const> bytes)
{
    // The size is tested before hashing, so oversized input costs no hash. A blob of exactly
    // max_blob_bytes is accepted.
    if (bytes.size() > m_limits.max_blob_bytes)
        return base::unexpected(BlobError { BlobErrorKind::TooLarge,
            "blob of " + std::to_string(bytes.size()) + " bytes exceeds the limit of "
                + std::to_string(m_limits.max_blob_bytes) + " bytes" });
    return store_bytes(bytes, key_for(bytes));
}

base::Result<std::string, BlobError> FsBlobStore::put_checked(std::span<std::uint8_t const> bytes,
    std::string_view expected_key)
{
    // The checks run from cheap to costly: form of the key, size, then the hash over all bytes.
    // The message quotes at most 80 characters of a refused key.
    if (!is_valid_key(expected_key))
        return base::unexpected(BlobError { BlobErrorKind::InvalidKey,
            "\"" + std::string(expected_key.substr(0, 80)) + "\" is not a content key" });
    if (bytes.size() > m_limits.max_blob_bytes)
        return base::unexpected(BlobError { BlobErrorKind::TooLarge,
            "blob of " + std::to_string(bytes.size()) + " bytes exceeds the limit of "
                + std::to_string(m_limits.max_blob_bytes) + " bytes" });
    std::string key = key_for(bytes);
    if (key != expected_key)
        return base::unexpected(BlobError { BlobErrorKind::KeyMismatch,
            "content hashes to " + key + ", not to " + std::string(expected_key) });
    return store_bytes(bytes, std::move(key));
}

// Relies on the caller for a key that matches the bytes and for the size limit of a single blob.
// The lock spans the whole write, so when two threads store the same content, the second finds the
// file and it is counted once.
base::Result<std::string, BlobError> FsBlobStore::store_bytes(std::span<std::uint8_t const> bytes, std::string key)
{
    std::lock_guard lock(m_mutex);
    fs::path target = blob_path(key);
    std::error_code ec;
    // Content that is already present succeeds even in a full store, and the counters stay as they
    // are.
    if (fs::is_regular_file(target, ec))
        return key;
    // With the default limit of 8192, a store of 8191 blobs takes one more, while at 8192 the sum
    // is 8193 and the blob is refused.
    if (m_blob_count + 1 > m_limits.max_blob_count)
        return base::unexpected(BlobError { BlobErrorKind::StoreFull,
            "the store already holds " + std::to_string(m_blob_count) + " blobs, its limit" });
    if (m_total_bytes + bytes.size() > m_limits.max_total_bytes)
        return base::unexpected(BlobError { BlobErrorKind::StoreFull,
            "storing " + std::to_string(bytes.size()) + " more bytes would exceed the store's limit of "
                + std::to_string(m_limits.max_total_bytes) + " bytes" });

    // Written under tmp/ first, where a crash's leftovers are found and
    // removed on the next start.
    auto written = base::write_file_atomically(target, bytes,
        { .create_parents = true, .temp_path = m_root / "tmp" / temp_name() });
    // A failed folder sync only weakens the durability of the rename; the
    // blob itself is complete either way.
    if (!written && !written.error().replaced())
        return base::unexpected(BlobError { BlobErrorKind::InputOutput, written.error().message() });
    // The counters move only once the file is in place, so a failed write leaves them unchanged.
    m_total_bytes += bytes.size();
    m_blob_count += 1;
    return key;
}

// Collects the paths first and removes them afterwards, so the iterator does not walk a tree that
// is being changed. An empty list dooms every blob with a valid key as its name, and a blob stored
// after the caller gathered the list goes too unless it is named there.
base::Result<EvictStats, BlobError> FsBlobStore::evict_unreferenced(std::span<std::string const> referenced)
{
    std::set<std::string, std::less<>> keep(referenced.begin(), referenced.end());
    std::lock_guard lock(m_mutex);
    EvictStats stats;
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(m_root / "blobs", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && is_valid_key(name) && !keep.contains(name))
            doomed.push_back(it->path());
    }
    if (ec)
        return base::unexpected(io_error("cannot read", m_root / "blobs", ec.value()));
    for (auto const& path : doomed) {
        std::error_code size_ec;
        // Read before the removal, since the size is gone with the file. If it cannot be read, the
        // blob still counts as evicted, with 0 bytes.
        std::uintmax_t size = fs::file_size(path, size_ec);
        bool removed = fs::remove(path, ec);
        // Stops at the first failure. Earlier removals stand and the counters already reflect
        // them, but their statistics are not returned.
        if (ec)
            return base::unexpected(io_error("cannot remove", path, ec.value()));
        if (!removed)
            continue; // another process evicted it first
        stats.blobs += 1;
        stats.bytes += size_ec ? 0 : size;
        // Both subtractions stop at zero, because a file added by another process may never have
        // been counted here. With 100 bytes counted, removing a 300-byte file gives 0 instead of
        // wrapping around.
        m_blob_count -= m_blob_count > 0 ? 1 : 0;
        m_total_bytes -= std::min<std::uint64_t>(m_total_bytes, size_ec ? 0 : size);
    }
    return stats;
}

SniffResult FsBlobStore::sniff(std::span<std::uint8_t const> bytes) const
{
    return sniff_image(bytes);
}

std::uint64_t FsBlobStore::total_bytes() const
{
    // The counters are plain integers changed under the mutex, so reading them needs it too.
    std::lock_guard lock(m_mutex);
    return m_total_bytes;
}

std::uint64_t FsBlobStore::blob_count() const
{
    std::lock_guard lock(m_mutex);
    return m_blob_count;
}

} // namespace store
