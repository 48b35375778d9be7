/*
 * Turns the error enums of document sync into English text. The two to_text() overloads return
 * views of string literals, so the result stays valid for the whole run and needs no owner.
 * describe() builds an owned string with the path in it where the error concerns the disk, and
 * falls back on to_text() where it does not.
 */
#include "src/platform/docsync/sync_error.h"

#include "src/platform/docsync/device_key.h"

namespace docsync {

std::string_view to_text(SyncError error)
{
    // There is no default label, so that a compiler that checks enum switches can report a missing
    // enumerator. The return after the switch serves values outside the enum.
    switch (error) {
    case SyncError::DataDirectory:
        return "data directory not writable";
    case SyncError::KeyFile:
        return "device key file damaged or unreadable";
    case SyncError::KeyGeneration:
        return "no device key could be generated";
    case SyncError::Endpoint:
        return "sync endpoint could not be bound";
    }
    return "unknown sync error";
}

std::string describe(SyncError error, std::filesystem::path const& data_dir)
{
    switch (error) {
    case SyncError::DataDirectory:
        return "data directory " + data_dir.string() + " cannot be created or written";
    case SyncError::KeyFile:
        // The file is this device's identity; the user decides what to do
        // with it, so say that it is still there and what moving it costs.
        return "device key file " + (data_dir / device_key_file).string()
            + " is damaged, unreadable or not a file; it was left as it is (move it aside to start with a "
              "new device key; peers then need this device's new ticket)";
    case SyncError::KeyGeneration:
    // These two have no path to name, so the short text below serves.
    case SyncError::Endpoint:
        break;
    }
    return std::string(to_text(error));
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
