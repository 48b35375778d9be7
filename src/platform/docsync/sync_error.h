#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace docsync {

// Why the sync service could not start.
enum class SyncError {
    DataDirectory, // the data directory cannot be created or written
    KeyFile,       // something is in the device key's place but is not a readable key
    KeyGeneration, // no fresh device key could be made
    Endpoint,      // the QUIC endpoint could not be bound
};

std::string_view to_text(SyncError error);
// For the user: what went wrong, naming the file or directory at fault in
// `data_dir`, and what became of it.
std::string describe(SyncError error, std::filesystem::path const& data_dir);

// Why a peer's bytes were refused; the peer is disconnected.
enum class WireError {
    UnknownMessage,
    TooLarge,
    Malformed,
};

std::string_view to_text(WireError error);

} // namespace docsync
