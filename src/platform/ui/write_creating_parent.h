#pragma once

// Our small file writer: writes bytes to a path, creating missing parent
// directories, and makes them durable (fsync) before returning.

#include "src/platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zuda_duroda_varo {

// Writes all of `bytes` to `path` (replacing its contents) and syncs it. The
// error is one line naming the path and the reason.
base::Result<void, std::string> write_creating_parent(std::filesystem::path const& path,
    std::span<std::uint8_t const> bytes);

} // namespace zuda_duroda_varo
