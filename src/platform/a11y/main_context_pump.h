#pragma once

// Runs a GLib main context inside a loop that sleeps somewhere else (the
// window's event wait): the context's descriptors are gathered into one
// epoll descriptor that the loop's watcher waits on, and each time the loop
// wakes it lets the context dispatch whatever is ready, without blocking.
// This is GLib's prepare / query / check / dispatch cycle driven from
// outside, one step per wake.
//
// Threads: the pump owns (acquires) the context on the thread that creates
// it; use and destroy it there.

#include "src/platform/base/result.h"

#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace a11y {

class MainContextPump {
public:
    // Fails when the context is owned by another thread or epoll cannot be
    // had.
    static base::Result<std::unique_ptr<MainContextPump>, std::string> create(GMainContext* context);
    ~MainContextPump();
    MainContextPump(MainContextPump const&) = delete;
    MainContextPump& operator=(MainContextPump const&) = delete;

    // Readable whenever one of the context's descriptors is ready; sleep on
    // it (with FdWatcher) between calls to dispatch().
    int wake_fd() const { return m_epoll; }
    // When dispatch() must run at the latest for the context's timers; none
    // while it has none.
    std::optional<std::chrono::steady_clock::time_point> deadline() const { return m_deadline; }
    // Dispatches what is ready now, then prepares the next wait. Returns
    // whether any source was dispatched.
    bool dispatch();

private:
    MainContextPump(GMainContext* context, int epoll);
    void prepare();
    void watch(std::vector<GPollFD> const& fds);

    GMainContext* m_context;
    int m_epoll;
    gint m_max_priority = 0;
    std::vector<GPollFD> m_fds;
    std::unordered_map<int, std::uint32_t> m_watched; // descriptor -> epoll events
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace a11y
