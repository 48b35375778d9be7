#pragma once

#include <string_view>

namespace docsync {

// Why the sync service could not start.
enum class SyncError {
    DataDirectory, // the data directory cannot be created or written
    KeyFile,       // the device key file cannot be read, parsed or written
    Endpoint,      // the QUIC endpoint could not be bound
};

std::string_view to_text(SyncError error);

// Why a peer's bytes were refused; the peer is disconnected.
enum class WireError {
    UnknownMessage,
    TooLarge,
    Malformed,
};

std::string_view to_text(WireError error);

} // namespace docsync
