#pragma once

// The desktop runtime's identity of the person logged in: a 32-byte public key
// and a display name. The runtime publishes it in a small JSON file in the
// user's runtime directory:
//
//   $XDG_RUNTIME_DIR/vuma-identity.json
//   { "public_key": "<64 hexadecimal digits>", "display_name": "Ada Lovelace" }
//
// "display_name" may be missing (read as empty); unknown members are ignored.

#include "src/platform/base/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// The GNU dialect predefines `unix` as a macro; it would turn the namespace
// below into a number.
#ifdef unix
#undef unix
#endif

namespace identity {

using PublicKey = std::array<std::uint8_t, 32>;

struct RuntimeIdentity {
    PublicKey public_key {};
    std::string display_name; // as published, not trimmed
};

enum class LoadError {
    NoRuntimeDirectory, // XDG_RUNTIME_DIR unset, empty or not absolute
    NotFound,           // no identity file
    Unreadable,         // the file exists but cannot be read (or is far too large)
    Malformed,          // not JSON, or the key is missing or not 64 hex digits
};

char const* describe(LoadError);

namespace unix {

// Name of the identity file inside the runtime directory.
inline constexpr char const* identity_file_name = "vuma-identity.json";

// The file the runtime publishes, or NoRuntimeDirectory.
base::Result<std::filesystem::path, LoadError> identity_file_path();

// Reads the identity the desktop runtime published for this session. Blocks on
// one small file read; never throws.
base::Result<RuntimeIdentity, LoadError> load();

// Reads an identity file at an explicit path (the runtime's own tools, tests).
base::Result<RuntimeIdentity, LoadError> load_from(std::filesystem::path const& file);

// Decodes the JSON text of an identity file.
base::Result<RuntimeIdentity, LoadError> parse(std::string_view json_text);

} // namespace unix

} // namespace identity
