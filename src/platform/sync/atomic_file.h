#pragma once

// Small files of the sync service in the data directory, written whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace docsync {

enum class WriteOutcome {
    Written,
    Failed,
};

// Writes `content` to a temporary file with `mode`, syncs it and renames it
// over `path`, so readers see the old file or the new one, never a part.
WriteOutcome write_file_atomically(std::filesystem::path const& path, std::string_view content, mode_t mode);

// The whole file, or nothing when it does not exist or cannot be read.
std::optional<std::string> read_small_file(std::filesystem::path const& path);

} // namespace docsync
