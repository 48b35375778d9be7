/*
 * Turns one command line into one D-Bus call and an exit status. The interface's introspection XML
 * is the only list of methods here: it drives the usage text, the method lookup, the argument
 * count and the type each text is converted to. All arguments are checked and packed into a tuple
 * before a connection is opened, so a mistyped command fails without touching the bus. The parsed
 * XML backs every method and argument pointer, so it is released only on the way out, through one
 * helper that passes the status along.
 */
#include "src/platform/shell/bus_client.h"

#include "src/platform/shell/app_bus.h"

#include <gio/gio.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

namespace shell {

namespace {

constexpr int exit_answered = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

// "list-roots", "list_roots" and "listroots" all name ListRoots.
std::string folded(std::string_view name)
{
    std::string out;
    for (char c : name) {
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        if (c != '-' && c != '_')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

void print_usage(std::FILE* to, std::string_view program, GDBusInterfaceInfo const* interface)
{
    // The program name is printed with an explicit length because a string_view need not end in a
    // null byte.
    std::fprintf(to,
        "usage: %.*s [--bus ADDRESS] [--timeout SECONDS] METHOD [ARGUMENT...]\n"
        "Calls the running application's %s interface on the session bus and prints\n"
        "the JSON answer. Arguments left off at the end are empty texts and zeros.\n"
        "Methods:\n",
        int(program.size()), program.data(), app_bus_interface);
    for (auto** method = interface->methods; *method; ++method) {
        std::fprintf(to, "  %s", (*method)->name);
        // Introspection arrays end with a null pointer, and the array itself may be null for a
        // method without arguments.
        for (auto** arg = (*method)->in_args; arg && *arg; ++arg)
            std::fprintf(to, " %s", (*arg)->name);
        std::fprintf(to, "\n");
    }
}

// One argument as the method's signature wants it; nothing when it cannot be.
GVariant* argument(char const* signature, std::string const& text)
{
    std::string_view type = signature;
    // GVariant strings must be valid UTF-8, so other bytes are refused here instead of reaching
    // g_variant_new_string.
    if (type == "s")
        return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
            ? g_variant_new_string(text.c_str())
            : nullptr;
    // An empty text skips parsing and stays 0, which is how a left-off number gets its value.
    // Otherwise the whole text must be an unsigned decimal: "12x" stops before the end and "-1"
    // does not parse, so both are refused.
    std::uint64_t number = 0;
    if (!text.empty()) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size())
            return nullptr;
    }
    if (type == "t")
        return g_variant_new_uint64(number);
    // A number too large for 32 bits, such as 4294967296, falls through to the null below instead
    // of being cut to 0.
    if (type == "u" && number <= G_MAXUINT32)
        return g_variant_new_uint32(static_cast<guint32>(number));
    return nullptr;
}

} // namespace

int run_bus_client(std::string_view app_id, std::string_view program, std::vector<std::string> const& arguments)
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(app_bus_introspection_xml(), nullptr);
    GDBusInterfaceInfo const* interface = node->interfaces[0];
    // Ends every path out of the function; the interface and method pointers are dead after it
    // runs.
    auto done = [&](int status) {
        g_dbus_node_info_unref(node);
        return status;
    };
    // Prints before calling done, since the method list it shows belongs to the node that done
    // releases.
    auto usage = [&](char const* complaint, std::string const& detail = {}) {
        std::fprintf(stderr, "%.*s: %s%s\n", int(program.size()), program.data(), complaint, detail.c_str());
        print_usage(stderr, program, interface);
        return done(exit_usage);
    };

    std::optional<std::string> address;
    // GDBus takes -1 as its own default timeout; --timeout replaces it with milliseconds, so 5
    // becomes 5000.
    int timeout_ms = -1;
    std::size_t next = 0;
    // Options count only before the method: the first word without a leading "--" ends the loop,
    // and later words are arguments even if they start with dashes. An option that lacks its
    // value, as a final "--bus" does, falls through to the unknown-option complaint.
    for (; next < arguments.size(); ++next) {
        std::string const& option = arguments[next];
        if (option == "--help" || option == "-h") {
            print_usage(stdout, program, interface);
            return done(exit_answered);
        }
        if (option == "--bus" && next + 1 < arguments.size()) {
            address = arguments[++next];
        } else if (option == "--timeout" && next + 1 < arguments.size()) {
            int seconds = 0;
            auto const& value = arguments[++next];
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (error != std::errc() || end != value.data() + value.size() || seconds <= 0)
                return usage("--timeout needs a number of seconds");
            timeout_ms = seconds * 1000;
        } else if (option.starts_with("--")) {
            return usage("unknown option ", option);
        } else {
            break;
        }
    }
    if (next >= arguments.size())
        return usage("no method given");

    GDBusMethodInfo const* method = nullptr;
    for (auto** candidate = interface->methods; *candidate; ++candidate) {
        if (folded((*candidate)->name) == folded(arguments[next]))
            method = *candidate;
    }
    if (!method)
        return usage("no such method: ", arguments[next]);
    ++next;

    std::size_t wanted = 0;
    while (method->in_args && method->in_args[wanted])
        ++wanted;
    // The subtraction cannot wrap, because next was a valid index before it was stepped past the
    // method name.
    if (arguments.size() - next > wanted)
        return usage("too many arguments for ", method->name);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
    for (std::size_t i = 0; i < wanted; ++i) {
        auto const* arg = method->in_args[i];
        // Missing trailing arguments become empty texts. With three wanted and one given, the
        // second and third are converted from "", giving an empty string or 0 by signature.
        std::string text = next + i < arguments.size() ? arguments[next + i] : std::string();
        GVariant* value = argument(arg->signature, text);
        if (!value) {
            // Frees the values already added, since the builder is abandoned before it is ended.
            g_variant_builder_clear(&builder);
            return usage("not a valid value for ", std::string(arg->name) + ": \"" + text + "\"");
        }
        g_variant_builder_add_value(&builder, value);
    }
    // The tuple starts with a floating reference that the call below takes over. Exits before that
    // call must sink and drop it themselves.
    GVariant* parameters = g_variant_builder_end(&builder);

    // An address given with --bus wins; the session's own is looked up only without one.
    if (!address)
        address = session_bus_address();
    if (!address) {
        g_variant_unref(g_variant_ref_sink(parameters));
        std::fprintf(stderr, "%.*s: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n", int(program.size()),
            program.data());
        return done(exit_usage);
    }
    GError* error = nullptr;
    // A connection made by address needs both flags: one to authenticate as the client, the other
    // to register with the message bus, without which names cannot be addressed.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address->c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_variant_unref(g_variant_ref_sink(parameters));
        std::fprintf(stderr, "%.*s: cannot reach the session bus: %s\n", int(program.size()), program.data(),
            error->message);
        g_error_free(error);
        return done(exit_usage);
    }

    std::string name(app_id);
    std::string path = bus_object_path(app_id);
    // Without auto-start the bus does not launch a service for the name, so an absent application
    // shows up as an error. The null reply type accepts whatever the method returns.
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), app_bus_interface, method->name,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    int status = exit_answered;
    if (reply) {
        // Only a leading string is printed; an empty reply still counts as answered. The child
        // comes with its own reference, dropped separately from the reply's.
        GVariant* first = g_variant_n_children(reply) > 0 ? g_variant_get_child_value(reply, 0) : nullptr;
        if (first && g_variant_is_of_type(first, G_VARIANT_TYPE_STRING))
            std::printf("%s\n", g_variant_get_string(first, nullptr));
        if (first)
            g_variant_unref(first);
        g_variant_unref(reply);
    } else {
        // The name has to be read before the strip, which removes it from the message; stripping
        // keeps it from being printed twice.
        char* remote = g_dbus_error_get_remote_error(error);
        g_dbus_error_strip_remote_error(error);
        std::string error_name = remote ? remote : "error";
        g_free(remote);
        if (error_name == "org.freedesktop.DBus.Error.ServiceUnknown"
            || error_name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            std::fprintf(stderr, "%.*s: %s is not running on the session bus\n", int(program.size()), program.data(),
                name.c_str());
            status = exit_usage;
        } else {
            // The application's own errors lose their prefix, and a name left without dots means a
            // refusal. A bus error such as org.freedesktop.DBus.Error.NoReply keeps its dots and
            // gives status 2.
            if (error_name.starts_with(app_bus_error_prefix))
                error_name.erase(0, std::string_view(app_bus_error_prefix).size());
            std::fprintf(stderr, "%.*s: %s: %s\n", int(program.size()), program.data(), error_name.c_str(),
                error->message);
            status = error_name.find('.') == std::string::npos ? exit_refused : exit_usage;
        }
        g_error_free(error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return done(status);
}

} // namespace shell
