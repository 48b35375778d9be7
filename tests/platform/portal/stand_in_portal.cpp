/*
 * Runs a scripted portal on a thread of its own, so that a client under test can block on D-Bus
 * calls while the answers come from elsewhere. The constructor returns once that thread has
 * connected, exported the ScreenCast object and asked for the portal's name. Incoming calls go
 * through handle, which records them under a mutex, picks the script's step for the method, and
 * replies with a request path that a Response signal may follow. Tests read the recorded calls
 * from their own thread; the registrations and the path counter belong to the loop's thread and
 * need no lock.
 */
#include "tests/platform/portal/stand_in_portal.h"

#include <algorithm>

namespace portal_test {

namespace {

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char request_prefix[] = "/org/freedesktop/portal/desktop/request/";
constexpr char session_prefix[] = "/org/freedesktop/portal/desktop/session/";

// The order of the interfaces matters: the code picks them by index, 0 for ScreenCast, 1 for
// Request and 2 for Session. GDBus also checks incoming calls against these signatures, so handle
// can rely on the shape of its parameters.
constexpr char introspection_xml[] = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)";

// ":1.42" -> "1_42", as the portal names its objects.
std::string sender_element(char const* sender)
{
    std::string element = sender[0] == ':' ? sender + 1 : sender;
    std::replace(element.begin(), element.end(), '.', '_');
    return element;
}

// Gives an empty string when the key is absent or its value is not a string. The "&s" pointer
// borrows from options, so the text is copied before the caller lets go of them.
std::string lookup_string(GVariant* options, char const* key)
{
    char const* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : "";
}

} // namespace

// Everything one Response signal needs, held apart from the call that caused it, because a delayed
// signal goes out after handle has returned. It owns one reference to the bus and one to the
// results, and gives both back when deleted.
struct StandInPortal::Emission {
    GDBusConnection* bus;
    std::string destination;
    std::string path;
    std::uint32_t code;
    GVariant* results;

    // The "@a{sv}" format takes its own reference to results, which is no longer floating, so the
    // destructor's unref stays balanced whether or not this ran. Naming a destination sends the
    // signal to the caller alone instead of broadcasting it.
    void emit() const
    {
        g_dbus_connection_emit_signal(bus, destination.c_str(), path.c_str(), "org.freedesktop.portal.Request",
            "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
    }
    ~Emission()
    {
        g_variant_unref(results);
        g_object_unref(bus);
    }
};

// The members are initialised in the order they are declared, so m_context exists before m_loop is
// built on it. The thread starts in the body, when the rest of the object is ready.
StandInPortal::StandInPortal(std::string const& bus_address, Script script)
    : m_script(std::move(script))
    , m_introspection(g_dbus_node_info_new_for_xml(introspection_xml, nullptr))
    , m_context(g_main_context_new())
    , m_loop(g_main_loop_new(m_context, FALSE))
{
    std::promise<void> started;
    auto done = started.get_future();
    m_thread = std::thread([this, bus_address, &started] { run(bus_address, &started); });
    done.wait();
}

StandInPortal::~StandInPortal()
{
    g_main_loop_quit(m_loop);
    // The thread uses the loop, the context and the introspection data until it ends, so they are
    // released after the join.
    m_thread.join();
    g_main_loop_unref(m_loop);
    // A timeout source that never fired is destroyed with its context, and its destroy callback
    // deletes the Emission it carried.
    g_main_context_unref(m_context);
    g_dbus_node_info_unref(m_introspection);
}

void StandInPortal::run(std::string bus_address, std::promise<void>* started)
{
    // GDBus delivers calls for an object in the context that was the thread's default at
    // registration. Without this push they would go to the global default context, which this
    // thread does not run.
    g_main_context_push_thread_default(m_context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
        static GDBusInterfaceVTable const vtable = {
            [](GDBusConnection* bus, char const* sender, char const* path, char const* interface, char const* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<StandInPortal*>(self)->handle(bus, sender, interface, method, path, parameters, invocation);
            },
            [](GDBusConnection*, char const*, char const*, char const*, char const*, GError**,
                gpointer self) -> GVariant* {
                // The property read bypasses handle, so it is recorded here, with null arguments,
                // to let tests count it like a method call.
                static_cast<StandInPortal*>(self)->record("version", portal_path, nullptr);
                return g_variant_new_uint32(4);
            },
            nullptr,
        };
        m_registrations.push_back(g_dbus_connection_register_object(bus, portal_path, m_introspection->interfaces[0],
            &vtable, this, nullptr, nullptr));
        GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", portal_name, 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) {
            std::uint32_t reply = 0;
            g_variant_get(owned, "(u)", &reply);
            m_ready = reply == 1; // the primary owner
            g_variant_unref(owned);
        }
    }
    // Reached on failure too, or the constructor would wait for ever; m_ready then stays false.
    // The promise lives in the constructor's frame, so it is not touched after this, and m_ready
    // is already written by the time the constructor goes on.
    started->set_value();
    if (bus) {
        g_main_loop_run(m_loop);
        for (unsigned id : m_registrations)
            g_dbus_connection_unregister_object(bus, id);
        // Released by name, so the next stand-in on this bus can own it at once.
        GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", portal_name), nullptr, G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        if (released)
            g_variant_unref(released);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    // Responses still waiting for their delay go with their sources.
    while (g_main_context_iteration(m_context, FALSE)) { }
    g_main_context_pop_thread_default(m_context);
}

// Takes a reference to the arguments, since the caller's hold on them ends with the call. Waiters
// are woken for each recorded call and recount for themselves.
void StandInPortal::record(std::string method, std::string path, GVariant* arguments)
{
    std::lock_guard lock(m_mutex);
    VariantPtr kept;
    if (arguments)
        kept = VariantPtr(g_variant_ref(arguments), g_variant_unref);
    m_received.push_back({ std::move(method), std::move(path), std::move(kept) });
    m_changed.notify_all();
}

std::vector<Received> StandInPortal::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

int StandInPortal::count(std::string const& method) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_received.begin(), m_received.end(),
        [&](Received const& call) { return call.method == method; }));
}

// Counts from the first recorded call, not from the start of the wait: with one "Start" already
// recorded, a wait for 1 returns at once and a wait for 2 needs one more. Returns false if the
// time runs out first.
bool StandInPortal::wait_for(std::string const& method, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::count_if(m_received.begin(), m_received.end(), [&](Received const& call) {
            return call.method == method;
        }) >= count;
    });
}

// Exports a request or session object that can be closed. Registration yields 0 when the path
// already carries the interface, as when a client repeats a token, and then there is nothing to
// remember. The objects stay exported until run ends, even after a Close.
void StandInPortal::register_closable(GDBusConnection* bus, std::string const& path, GDBusInterfaceInfo* interface)
{
    static GDBusInterfaceVTable const vtable = {
        [](GDBusConnection* bus, char const* sender, char const* path, char const* interface, char const* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            static_cast<StandInPortal*>(self)->handle(bus, sender, interface, method, path, parameters, invocation);
        },
        nullptr,
        nullptr,
    };
    unsigned id = g_dbus_connection_register_object(bus, path.c_str(), interface, &vtable, this, nullptr, nullptr);
    if (id)
        m_registrations.push_back(id);
}

void StandInPortal::handle(GDBusConnection* bus, char const* sender, char const* interface, char const* method,
    char const* path, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    std::string name = method;
    if (name == "Close") {
        record(std::string(interface) == "org.freedesktop.portal.Session" ? "Session.Close" : "Request.Close", path,
            parameters);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Recorded before any reply, so a test that has its answer, even an error, finds the call in
    // received().
    record(name, path, parameters);

    // The interface has three methods, so whatever is neither of the first two is Start.
    Step const& step = name == "CreateSession" ? m_script.create_session
        : name == "SelectSources"              ? m_script.select_sources
                                               : m_script.start;
    if (step.answer == Answer::ErrorReply) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
            "the stand-in refuses");
        return;
    }

    // The options come last in each of the three methods: at index 0 for CreateSession, 1 for
    // SelectSources and 2 for Start.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    // For sender ":1.42" and handle_token "t1" the path ends in "request/1_42/t1", which the
    // client can work out before it calls. With own_request_paths it ends in "request/stand_in/1",
    // then 2 and so on, and the client learns it from the reply alone.
    std::string request = m_script.own_request_paths
        ? std::string(request_prefix) + "stand_in/" + std::to_string(++m_own_paths)
        : request_prefix + sender_element(sender) + "/" + lookup_string(options, "handle_token");
    register_closable(bus, request, m_introspection->interfaces[1]);

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (name == "CreateSession") {
        std::string session = session_prefix + sender_element(sender) + "/"
            + lookup_string(options, "session_handle_token");
        // The session object is exported whatever the script says about session_handle; the script
        // changes just how, or whether, the results mention it.
        register_closable(bus, session, m_introspection->interfaces[2]);
        if (m_script.session_handle == SessionHandle::String)
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        else if (m_script.session_handle == SessionHandle::ObjectPath)
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_object_path(session.c_str()));
    } else if (name == "Start") {
        if (m_script.streams_malformed) {
            g_variant_builder_add(&results, "{sv}", "streams", g_variant_new_string("not a list"));
        } else {
            GVariantBuilder streams;
            g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
            for (std::uint32_t node : m_script.streams)
                g_variant_builder_add(&streams, "(u@a{sv})", node,
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
            g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        }
    }
    g_variant_unref(options);

    // The builder's result is floating, so it is sunk here to give the Emission a reference of its
    // own.
    auto* emission = new Emission { G_DBUS_CONNECTION(g_object_ref(bus)), sender, request, step.code,
        g_variant_ref_sink(g_variant_builder_end(&results)) };
    GVariant* reply = g_variant_new("(o)", request.c_str());
    if (step.answer == Answer::Silent) {
        g_dbus_method_invocation_return_value(invocation, reply);
        delete emission;
    } else if (m_script.response_before_reply) {
        // Signal and reply leave on the same connection, so the client receives them in this
        // order. The step's delay plays no part here.
        emission->emit();
        delete emission;
        g_dbus_method_invocation_return_value(invocation, reply);
    } else {
        g_dbus_method_invocation_return_value(invocation, reply);
        // Even a delay of 0 goes through the loop, so the signal always follows the reply. The
        // source is attached to m_context because that is the context this thread runs.
        GSource* later = g_timeout_source_new(static_cast<guint>(step.delay.count()));
        g_source_set_callback(
            later,
            [](gpointer data) -> gboolean {
                static_cast<Emission*>(data)->emit();
                return G_SOURCE_REMOVE;
            },
            emission, [](gpointer data) { delete static_cast<Emission*>(data); });
        g_source_attach(later, m_context);
        // The context keeps its own reference; the Emission is deleted by the destroy callback
        // once the source is removed.
        g_source_unref(later);
    }
}

} // namespace portal_test
