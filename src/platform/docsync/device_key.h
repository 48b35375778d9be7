#pragma once

// The device's sync identity: an Ed25519 key pair kept in the data directory,
// readable by its owner only, so that peers recognise this replica across
// restarts.

#include "src/platform/base/result.h"
#include "src/platform/docsync/sync_error.h"
#include "src/platform/p2p/secret_key.h"

#include <filesystem>

namespace docsync {

constexpr char device_key_file[] = "sync-key";

// Reads data_dir/"sync-key", or creates it (mode 0600, the directory too when
// missing) with a fresh key. Anything in its place that is not a readable
// file holding a valid key (damaged or cut contents, a directory, a pipe) is
// SyncError::KeyFile and is left untouched: replacing it would silently give
// the device a new identity that its peers refuse. A readable key file with
// wider permissions is narrowed to 0600.
base::Result<p2p::SecretKey, SyncError> load_or_create_device_key(std::filesystem::path const& data_dir);

} // namespace docsync
