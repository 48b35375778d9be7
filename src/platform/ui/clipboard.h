#pragma once

// The text clipboard. The desktop's clipboard is one per session, so this is
// one per process: the window installs the system backend while it is open;
// without a window (tests, offscreen runs) a private in-memory clipboard
// serves, so copy and paste still work within the process.
// Threads: user-interface thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui::clipboard {

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string text() = 0;
    virtual void set_text(std::string const& text) = 0;
    // A picture on the clipboard, as PNG bytes, when there is one.
    virtual std::optional<std::vector<std::uint8_t>> image_png() { return std::nullopt; }
    virtual void set_image_png(std::vector<std::uint8_t>) { }
};

// Pictures larger than this are not taken from the clipboard.
inline constexpr std::size_t max_image_bytes = 33554432;

std::string text();
void set_text(std::string const& text);
std::optional<std::vector<std::uint8_t>> image_png();
// Puts a picture on the clipboard (the in-memory one: tests, offscreen
// runs); setting text clears it, as a new copy replaces the old.
void set_image_png(std::vector<std::uint8_t> png);

// Installs `backend` (borrowed; null restores the in-memory clipboard). The
// caller uninstalls it before destroying it.
void install(Backend* backend);

} // namespace ui::clipboard
