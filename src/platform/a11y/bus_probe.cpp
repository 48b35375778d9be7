/*
 * Looks for the bus in the environment first, then over a short-lived session bus connection that
 * asks for the address and is closed again. With no GError passed, a GIO failure comes back as
 * null and ends as an empty result.
 */
#include "src/platform/a11y/bus_probe.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace a11y {

namespace {

// Unset and empty read alike; the view points into the environment, so callers copy what they
// keep.
std::string_view env(char const* name)
{
    char const* value = std::getenv(name);
    return value ? value : "";
}

// The session bus's address without GIO's fallback, which would launch a
// bus of its own under X11.
std::optional<std::string> session_bus_address()
{
    if (!env("DBUS_SESSION_BUS_ADDRESS").empty())
        return std::string(env("DBUS_SESSION_BUS_ADDRESS"));
    if (env("XDG_RUNTIME_DIR").empty())
        return std::nullopt;
    // Given an error code, is_socket() answers false for a missing path instead of throwing.
    std::error_code ignored;
    auto socket = std::filesystem::path(env("XDG_RUNTIME_DIR")) / "bus";
    if (!std::filesystem::is_socket(socket, ignored))
        return std::nullopt;
    return "unix:path=" + socket.string();
}

} // namespace

std::optional<std::string> find_accessibility_bus(std::chrono::milliseconds timeout)
{
    if (env("NO_AT_BRIDGE") == "1")
        return std::nullopt;
    if (!env("AT_SPI_BUS_ADDRESS").empty())
        return std::string(env("AT_SPI_BUS_ADDRESS"));
    auto session = session_bus_address();
    if (!session)
        return std::nullopt;
    auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A private connection, not GIO's shared one, so it can be closed below. The timeout bounds
    // the GetAddress call, not this connect.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(session->c_str(), flags, nullptr, nullptr, nullptr);
    if (!bus)
        return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, nullptr);
    std::optional<std::string> address;
    if (reply) {
        char const* text = nullptr;
        // "&s" borrows the string from the reply, so it is copied before the unref.
        g_variant_get(reply, "(&s)", &text);
        if (text && *text)
            address = text;
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return address;
}

} // namespace a11y
