#pragma once

// Publishes an application's accessibility tree on the desktop's
// accessibility bus, so that screen readers (Orca) and other AT-SPI clients
// can read and act on a custom-drawn window. This is the road GTK 3 takes:
// the tree becomes ATK objects (AtkTree) and atk-bridge speaks AT-SPI for
// them. atk-bridge serves the bus on GLib's default main context, which the
// frame loop runs between frames (MainContextPump); requests are therefore
// answered on the user-interface thread, between frames, without locks.
//
// One bridge per process: ATK's root object is process-wide. The thread
// that starts it owns the default main context from then on.

#include "src/platform/a11y/main_context_pump.h"
#include "src/platform/a11y/tree_publisher.h"

#include <memory>
#include <optional>
#include <string>

namespace a11y {

class Bridge {
public:
    // None, silently, when there is no accessibility bus or the bridge
    // cannot be started. `app` and `window` must outlive the bridge.
    static std::unique_ptr<Bridge> start(ui::App& app, ui::Window const& window, std::string const& application_name);
    ~Bridge();
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;

    // Readable when the bus has something for us; the loop sleeps on it
    // beside its other sources and calls service() when it fires.
    int wake_fd() const { return m_pump->wake_fd(); }
    // When service() must run at the latest (a publication waiting for its
    // interval, a timer of the bus connection); none while idle.
    std::optional<Clock::time_point> deadline() const;

    // A frame was drawn: the tree may have changed.
    void frame_drawn() { m_publisher.frame_drawn(); }
    // Answers what clients asked and publishes the tree when due. Returns
    // whether a client's action changed the application (a frame is due).
    bool service(Clock::time_point now);

private:
    Bridge(ui::App& app, ui::Window const& window, std::string const& application_name, GMainContext* context);

    GMainContext* m_context;
    TreePublisher m_publisher;
    std::unique_ptr<MainContextPump> m_pump;
};

} // namespace a11y
