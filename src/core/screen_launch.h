#pragma once

// Starting a granted screen's capture away from the window's thread. The
// capture source may take many seconds to start (PipeWire waits for the
// stream of the node the desktop gave), and the window must keep drawing and
// the call keep running meanwhile.

#include "src/calls/media_pipelines.h"
#include "src/platform/portal/screen_source.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace core {

class ScreenLaunch {
public:
    using Start = std::function<std::optional<calls::VideoCapture>()>;

    // Runs `start` on a thread of its own at once.
    ScreenLaunch(portal::ScreenGrant grant, Start start);
    // Waits for the start to return: a pipeline is never left starting
    // behind the application's back.
    ~ScreenLaunch();
    ScreenLaunch(ScreenLaunch const&) = delete;
    ScreenLaunch& operator=(ScreenLaunch const&) = delete;

    portal::ScreenGrant const& grant() const { return m_grant; }
    bool done() const;
    // The started capture, once done; nothing when it could not start.
    std::optional<calls::VideoCapture> take();

private:
    portal::ScreenGrant m_grant;
    mutable std::mutex m_mutex;
    bool m_done = false;
    std::optional<calls::VideoCapture> m_capture;
    std::thread m_thread;
};

} // namespace core
