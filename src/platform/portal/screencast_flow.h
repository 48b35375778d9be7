#pragma once

// One request to the ScreenCast portal, on the thread that makes the flow:
// CreateSession, SelectSources and Start, each answered by a Response signal
// on its request object. The flow gives its thread a main context of its own
// for its whole life and talks over a connection of its own.

#include "src/platform/portal/screen_source.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portal {

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantRef = std::unique_ptr<GVariant, VariantUnref>;

class ScreencastFlow {
public:
    // Every wait ends when `cancellable` is cancelled (from any thread) or
    // when `time_limit` has passed since the flow was made.
    ScreencastFlow(GCancellable* cancellable, std::chrono::milliseconds time_limit);
    // Closes the portal's request and session that are still open, then waits
    // for the connection's callbacks to drain so none outlives the flow.
    ~ScreencastFlow();
    ScreencastFlow(ScreencastFlow const&) = delete;
    ScreencastFlow& operator=(ScreencastFlow const&) = delete;

    // Empty `bus_address`: the session bus. nullopt: no screen.
    std::optional<ScreenGrant> obtain(std::string const& bus_address);
    // Keeps the connection, and with it the granted cast, until cancelled.
    void hold();

private:
    struct Call;
    struct Response;

    bool wait_for(bool const& done);
    bool connect(std::string const& bus_address);
    Call& call(char const* path, char const* interface, char const* method, GVariant* parameters,
        GVariantType const* reply_type);
    void send(std::string const& path, char const* interface, char const* method);
    Response& subscribe(std::string const& path);
    void unsubscribe_all();
    // Calls `method` (whose options carry `token` as handle_token) and waits
    // for its Response; the results when the portal answered 0.
    VariantRef request(char const* method, std::string const& token, GVariant* parameters);
    std::optional<std::string> create_session();

    static void on_connected(GObject*, GAsyncResult* result, gpointer flow);
    static void on_reply(GObject* bus, GAsyncResult* result, gpointer call);
    static void on_response(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters,
        gpointer response);
    static void on_subscription_dropped(gpointer response);

    GMainContext* m_context;
    GCancellable* m_cancellable;
    std::int64_t m_deadline; // g_get_monotonic_time()
    GSource* m_deadline_source;
    GSource* m_cancel_source;

    GDBusConnection* m_bus = nullptr;
    bool m_connect_done = false;
    std::string m_sender;       // this connection's element of the request paths
    std::string m_open_request; // a request still awaiting its Response
    std::string m_session;
    int m_pending = 0; // callbacks still to come into m_context
    std::vector<std::unique_ptr<Call>> m_calls;
    std::vector<std::unique_ptr<Response>> m_responses;
    std::vector<unsigned> m_subscriptions;
};

} // namespace portal
