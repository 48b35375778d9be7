#include "src/platform/portal/screencast_flow.h"

#include <algorithm>
#include <cstdio>

namespace portal {

namespace {

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char screencast_interface[] = "org.freedesktop.portal.ScreenCast";
constexpr char request_interface[] = "org.freedesktop.portal.Request";
constexpr char session_interface[] = "org.freedesktop.portal.Session";
constexpr char request_prefix[] = "/org/freedesktop/portal/desktop/request/";
constexpr char session_prefix[] = "/org/freedesktop/portal/desktop/session/";

// What the user may pick: a monitor (1) or a window (2), one of them; the
// cursor drawn into the pictures (2); nothing remembered for next time (0).
constexpr std::uint32_t monitor_or_window = 3;
constexpr std::uint32_t cursor_embedded = 2;
constexpr std::uint32_t persist_nothing = 0;

// Tokens become elements of object paths, so only [A-Za-z0-9_].
std::string new_token()
{
    char token[32];
    std::snprintf(token, sizeof token, "vuma_%08x%08x", g_random_int(), g_random_int());
    return token;
}

// The portal names request and session objects after the caller's unique
// name, ":1.42" becoming "1_42".
std::string sender_element(char const* unique_name)
{
    std::string element = unique_name[0] == ':' ? unique_name + 1 : unique_name;
    std::replace(element.begin(), element.end(), '.', '_');
    return element;
}

} // namespace

struct ScreencastFlow::Call {
    ScreencastFlow* flow;
    bool done = false;
    VariantRef reply; // null after an error
};

struct ScreencastFlow::Response {
    ScreencastFlow* flow;
    bool received = false;
    bool well_formed = false;
    std::uint32_t code = 2;
    VariantRef results;
};

ScreencastFlow::ScreencastFlow(GCancellable* cancellable, std::chrono::milliseconds time_limit)
    : m_context(g_main_context_new())
    , m_cancellable(G_CANCELLABLE(g_object_ref(cancellable)))
    , m_deadline(g_get_monotonic_time() + std::chrono::microseconds(time_limit).count())
{
    g_main_context_push_thread_default(m_context);
    // Neither source does anything but wake the context, so that wait_for
    // looks at the clock and the cancellable again.
    auto wake_only = [](gpointer) -> gboolean { return G_SOURCE_REMOVE; };
    m_deadline_source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(time_limit.count(), 0)));
    g_source_set_callback(m_deadline_source, wake_only, nullptr, nullptr);
    g_source_attach(m_deadline_source, m_context);
    m_cancel_source = g_cancellable_source_new(m_cancellable);
    g_source_set_callback(m_cancel_source,
        G_SOURCE_FUNC(+[](GCancellable*, gpointer) -> gboolean { return G_SOURCE_REMOVE; }), nullptr, nullptr);
    g_source_attach(m_cancel_source, m_context);
}

ScreencastFlow::~ScreencastFlow()
{
    if (m_bus) {
        // A dialog the user still sees goes away with its request; the cast
        // ends with its session.
        if (!m_open_request.empty())
            send(m_open_request, request_interface, "Close");
        if (!m_session.empty())
            send(m_session, session_interface, "Close");
    }
    unsubscribe_all();
    // Calls still waiting end at once when cancelled; their callbacks, and
    // those of dropped subscriptions, point into this flow.
    g_cancellable_cancel(m_cancellable);
    while (m_pending > 0)
        g_main_context_iteration(m_context, TRUE);
    if (m_bus) {
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    g_source_destroy(m_deadline_source);
    g_source_unref(m_deadline_source);
    g_source_destroy(m_cancel_source);
    g_source_unref(m_cancel_source);
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
    g_object_unref(m_cancellable);
}

bool ScreencastFlow::wait_for(bool const& done)
{
    while (!done) {
        if (g_cancellable_is_cancelled(m_cancellable) || g_get_monotonic_time() >= m_deadline)
            return false;
        g_main_context_iteration(m_context, TRUE);
    }
    return true;
}

std::optional<ScreenGrant> ScreencastFlow::obtain(std::string const& bus_address)
{
    if (!connect(bus_address))
        return std::nullopt;

    // Whether a ScreenCast portal is there at all: without one the bus says
    // so at once, instead of the flow waiting for a Response that never comes.
    Call& version = call(portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", screencast_interface, "version"), G_VARIANT_TYPE("(v)"));
    if (!wait_for(version.done) || !version.reply)
        return std::nullopt;
    VariantRef version_value(g_variant_get_child_value(version.reply.get(), 0));
    VariantRef inner(g_variant_get_variant(version_value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;

    auto session = create_session();
    if (!session)
        return std::nullopt;

    std::string token = new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(monitor_or_window));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_embedded));
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_nothing));
    if (!request("SelectSources", token, g_variant_new("(oa{sv})", session->c_str(), &options)))
        return std::nullopt;

    token = new_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    VariantRef results = request("Start", token, g_variant_new("(osa{sv})", session->c_str(), "", &options));
    if (!results)
        return std::nullopt;
    VariantRef streams(g_variant_lookup_value(results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0)
        return std::nullopt;
    // The user picked one source; should the portal list more, the first is it.
    ScreenGrant grant;
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &grant.node, nullptr);
    return grant;
}

void ScreencastFlow::hold()
{
    while (!g_cancellable_is_cancelled(m_cancellable))
        g_main_context_iteration(m_context, TRUE);
}

bool ScreencastFlow::connect(std::string const& bus_address)
{
    std::string address = bus_address;
    if (address.empty()) {
        // With neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus, GIO
        // falls back to dbus-launch, which it waits for whatever the
        // cancellable says; that is the one wait here a cancel cannot cut short.
        GError* error = nullptr;
        char* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, m_cancellable, &error);
        if (!found) {
            g_error_free(error);
            return false;
        }
        address = found;
        g_free(found);
    }
    ++m_pending;
    g_dbus_connection_new_for_address(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, m_cancellable, on_connected, this);
    if (!wait_for(m_connect_done) || !m_bus)
        return false;
    char const* unique_name = g_dbus_connection_get_unique_name(m_bus);
    if (!unique_name)
        return false;
    m_sender = sender_element(unique_name);
    return true;
}

void ScreencastFlow::on_connected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* flow = static_cast<ScreencastFlow*>(data);
    flow->m_bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    flow->m_connect_done = true;
    --flow->m_pending;
}

ScreencastFlow::Call& ScreencastFlow::call(char const* path, char const* interface, char const* method,
    GVariant* parameters, GVariantType const* reply_type)
{
    auto& pending = *m_calls.emplace_back(std::make_unique<Call>(Call { this }));
    ++m_pending;
    // No timeout of D-Bus's own: the flow's time limit covers the calls too.
    g_dbus_connection_call(m_bus, portal_name, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
        G_MAXINT, m_cancellable, on_reply, &pending);
    return pending;
}

void ScreencastFlow::on_reply(GObject* bus, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Call*>(data);
    GError* error = nullptr;
    pending->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    if (error)
        g_error_free(error);
    pending->done = true;
    --pending->flow->m_pending;
}

void ScreencastFlow::send(std::string const& path, char const* interface, char const* method)
{
    // Without a callback the call goes out marked as wanting no reply.
    g_dbus_connection_call(m_bus, portal_name, path.c_str(), interface, method, nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

ScreencastFlow::Response& ScreencastFlow::subscribe(std::string const& path)
{
    auto& response = *m_responses.emplace_back(std::make_unique<Response>(Response { this }));
    ++m_pending; // until the subscription's destroy notify
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_bus, portal_name, request_interface, "Response",
        path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, on_subscription_dropped));
    return response;
}

void ScreencastFlow::unsubscribe_all()
{
    if (!m_bus)
        return;
    for (unsigned id : m_subscriptions)
        g_dbus_connection_signal_unsubscribe(m_bus, id);
    m_subscriptions.clear();
}

void ScreencastFlow::on_response(GDBusConnection*, char const*, char const*, char const*, char const*,
    GVariant* parameters, gpointer data)
{
    auto* response = static_cast<Response*>(data);
    if (response->received)
        return;
    response->received = true;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
    response->results.reset(results);
    response->well_formed = true;
}

void ScreencastFlow::on_subscription_dropped(gpointer data)
{
    --static_cast<Response*>(data)->flow->m_pending;
}

VariantRef ScreencastFlow::request(char const* method, std::string const& token, GVariant* parameters)
{
    // Subscribed before the call on the path the portal will use, as a
    // Response may come before the method's reply.
    std::string path = request_prefix + m_sender + "/" + token;
    Response* response = &subscribe(path);
    m_open_request = path;
    Call& reply = call(portal_path, screencast_interface, method, parameters, G_VARIANT_TYPE("(o)"));
    if (!wait_for(reply.done) || !reply.reply)
        return nullptr;
    // Portals older than the handle_token convention chose paths of their own.
    char const* handle = nullptr;
    g_variant_get(reply.reply.get(), "(&o)", &handle);
    if (path != handle && !response->received) {
        m_open_request = handle;
        response = &subscribe(handle);
    }
    if (!wait_for(response->received))
        return nullptr;
    m_open_request.clear();
    unsubscribe_all();
    if (!response->well_formed || response->code != 0)
        return nullptr;
    return std::move(response->results);
}

std::optional<std::string> ScreencastFlow::create_session()
{
    std::string token = new_token();
    std::string session_token = new_token();
    // The portal names the session after our token, so an abandoned flow can
    // close it even before the portal said it exists.
    m_session = session_prefix + m_sender + "/" + session_token;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    VariantRef results = request("CreateSession", token, g_variant_new("(a{sv})", &options));
    if (!results)
        return std::nullopt;
    // The portal documents an object path but sends a string; take either.
    VariantRef handle(g_variant_lookup_value(results.get(), "session_handle", nullptr));
    if (!handle
        || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING)
            || g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return std::nullopt;
    char const* session = g_variant_get_string(handle.get(), nullptr);
    if (!g_variant_is_object_path(session))
        return std::nullopt;
    m_session = session;
    return m_session;
}

} // namespace portal
