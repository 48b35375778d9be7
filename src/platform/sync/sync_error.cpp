/*
 * Maps error codes to fixed phrases; the returned views point at string literals and so stay valid
 * for the life of the program.
 */
#include "src/platform/sync/sync_error.h"

namespace docsync {

std::string_view to_text(SyncError error)
{
    switch (error) {
    case SyncError::DataDirectory:
        return "data directory not writable";
    case SyncError::KeyFile:
        return "device key file unreadable";
    case SyncError::Endpoint:
        return "sync endpoint could not be bound";
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
    // warn about a missing case.
    return "unknown sync error";
}

std::string_view to_text(WireError error)
{
    switch (error) {
    case WireError::UnknownMessage:
        return "unknown sync message";
    case WireError::TooLarge:
        return "sync message too large";
    case WireError::Malformed:
        return "malformed sync message";
    }
    return "unknown wire error";
}

} // namespace docsync
