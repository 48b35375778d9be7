#pragma once

// The text clipboard. The desktop's clipboard is one per session, so this is
// one per process: the window installs the system backend while it is open;
// without a window (tests, offscreen runs) a private in-memory clipboard
// serves, so copy and paste still work within the process.
// Threads: user-interface thread only.

#include <string>

namespace ui::clipboard {

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string text() = 0;
    virtual void set_text(std::string const& text) = 0;
};

std::string text();
void set_text(std::string const& text);

// Installs `backend` (borrowed; null restores the in-memory clipboard). The
// caller uninstalls it before destroying it.
void install(Backend* backend);

} // namespace ui::clipboard
