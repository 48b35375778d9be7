#pragma once

// Pictures on the X11 clipboard (what screenshot tools and browsers copy),
// which SDL's text-only clipboard cannot read.
// Threads: the window's thread only, between event waits.

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ui::x11_clipboard {

// The clipboard's content as PNG bytes when its owner offers "image/png",
// at most `limit` bytes; nothing when it offers none, answers too late, or
// the window is not on X11.
std::optional<std::vector<std::uint8_t>> read_png(SDL_Window* window, std::size_t limit);

} // namespace ui::x11_clipboard
