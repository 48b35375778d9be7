#pragma once

#include <cstdint>
#include <string>

namespace ui::format {

// A short human size: "0 B", "999 B", "1.0 KB", "83 KB", "1.2 MB", "3.4 GB"
// (1 KB = 1024 bytes; one decimal below 10, whole numbers above).
std::string bytes(std::uint64_t count);

} // namespace ui::format
