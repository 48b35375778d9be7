#pragma once

// Screen sharing in calls needs the desktop's consent before it may capture:
// a screen or window the user picked, as a PipeWire node to read. Asking may
// wait on the user for a long time, so a source never blocks its caller:
// start() begins a request and the app's loop picks the answer up with poll()
// on each pass.

#include <cstdint>
#include <optional>

namespace portal {

// What the user agreed to share: the PipeWire node to capture, and the size
// the capture scales every picture to.
struct ScreenGrant {
    std::uint32_t node = 0;
    std::uint32_t width = 1280;
    std::uint32_t height = 960;

    bool operator==(ScreenGrant const&) const = default;
};

// How one request ended: the id start() gave it, and the grant, or nullopt
// when there is no screen to capture (the user declined, no portal, an error,
// the time ran out).
struct ScreenAnswer {
    std::uint64_t request = 0;
    std::optional<ScreenGrant> grant;

    bool operator==(ScreenAnswer const&) const = default;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // Begins obtaining a screen and returns at once with the request's id
    // (never 0), or 0 when a request is still running: one at a time. A new
    // request ends the share the previous one granted.
    virtual std::uint64_t start() = 0;
    // Never blocks: the running request's answer, once, after it ended;
    // nullopt before that and after it was taken.
    virtual std::optional<ScreenAnswer> poll() = 0;
    // Abandons the running request, whose answer is then never given, and
    // ends the share the last request granted.
    virtual void cancel() = 0;
};

} // namespace portal
