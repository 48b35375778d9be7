#include "src/platform/docsync/device_key.h"

#include "src/platform/base/atomic_file.h"
#include "src/platform/base/hex.h"
#include "src/platform/docsync/small_file.h"

#include <cstdio>
#include <span>
#include <sys/stat.h>
#include <system_error>

namespace docsync {

namespace {

constexpr mode_t key_mode = 0600;
constexpr char header[] = "vuma-sync-key 1";
// A key file is under 200 bytes; anything much larger is not one, and is not
// worth reading whole into memory to find out.
constexpr std::uintmax_t max_key_file_bytes = 4096;

std::string encode_key(p2p::SecretKey const& key)
{
    return std::string(header) + "\n" + base::hex_encode(key.seed()) + "\n" + key.public_key().to_text() + "\n";
}

base::Result<p2p::SecretKey, SyncError> decode_key(std::string const& text)
{
    // Three lines: header, seed, public key; the key text parser checks hex.
    std::size_t first = text.find('\n');
    std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos || text.substr(0, first) != header)
        return base::unexpected(SyncError::KeyFile);
    auto seed_text = text.substr(first + 1, second - first - 1);
    auto public_text = text.substr(second + 1, third - second - 1);
    auto seed_as_key = p2p::PublicKey::parse(seed_text);
    auto public_key = p2p::PublicKey::parse(public_text);
    if (!seed_as_key || !public_key)
        return base::unexpected(SyncError::KeyFile);
    auto key = p2p::SecretKey::from_parts(seed_as_key->bytes, *public_key);
    if (!key)
        return base::unexpected(SyncError::KeyFile);
    return std::move(key).value();
}

} // namespace

base::Result<p2p::SecretKey, SyncError> load_or_create_device_key(std::filesystem::path const& data_dir)
{
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return base::unexpected(SyncError::DataDirectory);
    auto path = data_dir / device_key_file;
    // Whatever is in the key's place (a directory, a pipe, a dangling link, a
    // file we may not read) is the user's: only a missing key is created.
    auto entry = std::filesystem::symlink_status(path, error);
    if (entry.type() != std::filesystem::file_type::not_found) {
        auto target = std::filesystem::status(path, error);
        if (!std::filesystem::is_regular_file(target))
            return base::unexpected(SyncError::KeyFile);
        auto size = std::filesystem::file_size(path, error);
        if (error || size > max_key_file_bytes)
            return base::unexpected(SyncError::KeyFile);
        auto text = read_small_file(path);
        if (!text)
            return base::unexpected(SyncError::KeyFile);
        auto key = TRY(decode_key(*text));
        struct stat info { };
        if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            ::chmod(path.c_str(), key_mode);
        return key;
    }
    auto key = p2p::SecretKey::generate();
    if (!key)
        return base::unexpected(SyncError::KeyGeneration);
    // Nothing was there, so a failed write means the directory refused it.
    auto written = base::write_file_atomically(path, encode_key(*key), { .mode = key_mode });
    if (!written && !written.error().replaced())
        return base::unexpected(SyncError::DataDirectory);
    return std::move(key).value();
}

} // namespace docsync
