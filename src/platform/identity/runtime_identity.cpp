/*
 * Finds, reads and checks the identity file of the current session. load joins the steps:
 * identity_file_path builds the path from the environment, load_from reads a bounded regular file,
 * and parse checks the JSON. The first step that fails decides the LoadError, which describe turns
 * into text.
 */
#include "src/platform/identity/runtime_identity.h"

#include "src/platform/base/hex.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace identity {

// Returns string literals, so the caller frees nothing.
char const* describe(LoadError error)
{
    switch (error) {
    case LoadError::NoRuntimeDirectory:
        return "no runtime directory (XDG_RUNTIME_DIR)";
    case LoadError::NotFound:
        return "no runtime identity file";
    case LoadError::Unreadable:
        return "the runtime identity file cannot be read";
    case LoadError::Malformed:
        return "the runtime identity file is malformed";
    }
    return "unknown identity error";
}

namespace unix {

namespace {

// An identity file is a few hundred bytes; anything much larger is not one,
// and reading it whole would only waste memory.
constexpr std::uintmax_t max_file_bytes = 64 * 1024;

std::optional<PublicKey> decode_key(std::string_view hex)
{
    PublicKey key {};
    if (!base::hex_decode(hex, key))
        return std::nullopt;
    return key;
}

} // namespace

base::Result<std::filesystem::path, LoadError> identity_file_path()
{
    // An empty value fails the first-character test below as well, since its first character is
    // the terminator.
    char const* dir = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime directory is invalid and must be ignored.
    if (!dir || dir[0] != '/')
        return base::unexpected(LoadError::NoRuntimeDirectory);
    return std::filesystem::path(dir) / identity_file_name;
}

base::Result<RuntimeIdentity, LoadError> parse(std::string_view json_text)
{
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    } catch (nlohmann::json::exception const&) {
        return base::unexpected(LoadError::Malformed);
    }
    // With exceptions off, text that is not JSON yields a discarded value; that is not an object
    // either, so it is refused here.
    if (!json.is_object())
        return base::unexpected(LoadError::Malformed);
    auto key_it = json.find("public_key");
    if (key_it == json.end() || !key_it->is_string())
        return base::unexpected(LoadError::Malformed);
    auto key = decode_key(key_it->get_ref<std::string const&>());
    if (!key)
        return base::unexpected(LoadError::Malformed);

    RuntimeIdentity identity;
    identity.public_key = *key;
    auto name_it = json.find("display_name");
    // A missing name leaves the field empty, but a name of another type, such as a number, makes
    // the whole file malformed.
    if (name_it != json.end()) {
        if (!name_it->is_string())
            return base::unexpected(LoadError::Malformed);
        identity.display_name = name_it->get<std::string>();
    }
    return identity;
}

base::Result<RuntimeIdentity, LoadError> load_from(std::filesystem::path const& file)
{
    std::error_code error;
    auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status))
        return base::unexpected(LoadError::NotFound);
    // Directories, pipes and devices are refused before the open, which could block on a pipe.
    if (!std::filesystem::is_regular_file(status))
        return base::unexpected(LoadError::Unreadable);
    auto size = std::filesystem::file_size(file, error);
    if (error || size > max_file_bytes)
        return base::unexpected(LoadError::Unreadable);

    std::ifstream in(file, std::ios::binary);
    if (!in)
        return base::unexpected(LoadError::Unreadable);
    // The size check above limits this allocation to 64 KiB.
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that shrank after its size was taken gives a short read and is refused rather than
    // parsed with trailing zero bytes.
    if (in.gcount() != static_cast<std::streamsize>(text.size()))
        return base::unexpected(LoadError::Unreadable);
    return parse(text);
}

base::Result<RuntimeIdentity, LoadError> load()
{
    // A missing runtime directory returns from here, before any file is touched.
    auto file = TRY(identity_file_path());
    return load_from(file);
}

} // namespace unix

} // namespace identity
