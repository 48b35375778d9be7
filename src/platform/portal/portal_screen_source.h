#pragma once

// A ScreenSource that asks the desktop through the xdg-desktop-portal
// ScreenCast interface on the D-Bus session bus. Each request runs on a
// thread of its own, with its own main context and bus connection, so the UI
// thread's context never sees its traffic and nothing the portal does (or
// fails to do) can stall a frame.

#include "src/platform/portal/screen_source.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portal {

struct PortalOptions {
    // How long a request may take in all, the user's choice in the portal's
    // dialog included.
    std::chrono::milliseconds time_limit = std::chrono::seconds(120);
    // The bus to ask. Empty: the session bus, found as GIO finds it
    // (DBUS_SESSION_BUS_ADDRESS first).
    std::string bus_address;
    // Runs on the request's thread once its answer is ready, so a loop that
    // sleeps until an event can wake up and poll(). It must not block; it may
    // call poll().
    std::function<void()> wake;
};

class PortalScreenSource final : public ScreenSource {
public:
    explicit PortalScreenSource(PortalOptions options = {});
    // Abandons a running request and ends a share; returns promptly, as every
    // wait of a request ends when it is abandoned.
    ~PortalScreenSource() override;
    PortalScreenSource(PortalScreenSource const&) = delete;
    PortalScreenSource& operator=(PortalScreenSource const&) = delete;

    std::uint64_t start() override;
    std::optional<ScreenAnswer> poll() override;
    void cancel() override;

private:
    struct Worker;

    void run(Worker& worker);
    void deliver(std::uint64_t request, std::optional<ScreenGrant> grant);
    // Joins the threads of requests that have ended.
    void reap();

    PortalOptions const m_options;
    std::uint64_t m_last_request = 0;
    // A request keeps its thread after it answered while its share lasts:
    // the portal ends a cast when the connection that asked for it goes.
    std::vector<std::unique_ptr<Worker>> m_workers;

    std::mutex m_mutex;          // guards what the request threads hand over
    std::uint64_t m_awaited = 0; // the request whose answer poll() gives; 0: none
    std::optional<ScreenAnswer> m_answer;
};

} // namespace portal
