#pragma once

// The pictures the demo content refers to by "vuma-demo://" URIs, drawn by
// the application itself so that the demo needs no files: a design-handoff
// mockup ("vuma-demo://shared-shot", 620 × 400) and a call laid out as a
// 2 × 2 grid ("vuma-demo://call-grid", 640 × 360).
//
// Threads: safe from any thread (the image store's workers call it).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace core {

// The picture at `uri` encoded as PNG, drawn once per process; nothing for
// any other URI.
std::optional<std::vector<std::uint8_t>> demo_picture_png(std::string_view uri);

} // namespace core
