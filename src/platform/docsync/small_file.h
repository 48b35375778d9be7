#pragma once

// Small files of the sync service in the data directory, read whole. They are
// written with base::write_file_atomically.

#include <filesystem>
#include <optional>
#include <string>

namespace docsync {

// The whole file, or nothing when it does not exist or cannot be read.
std::optional<std::string> read_small_file(std::filesystem::path const& path);

} // namespace docsync
