#pragma once

// Renders the application to a PNG file without a display, for the
// framework's screenshot requests.

#include "src/platform/shell/launch_description.h"

#include <string>

namespace core {

// Renders a fresh application object over an in-memory document holding the
// demo content, at the requested size (1280 × 800 by default) and theme, and
// writes the PNG to the request's output path. Prints "chat: wrote shot to "
// and the path on success. An unknown scene name is an error.
base::Result<void, std::string> write_screenshot(shell::ScreenshotRequest const& request);

} // namespace core
