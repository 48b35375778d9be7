// The real program on a desktop accessibility bus of the test's own: a
// screen reader's client (pyatspi, as Orca uses) finds the program, reads
// its message list and composer, types a message into the composer and
// presses "Send message"; the message is then in the document the program
// saved. Needs Xvfb, dbus-daemon, at-spi2-core and python3-pyatspi; every
// child is killed when the test ends.

#include "src/core/data_dir.h"
#include "src/core/document_store_hook.h"
#include "src/document/readers.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

#ifndef VUMA_CHAT_PROGRAM
#error "VUMA_CHAT_PROGRAM names the program under test"
#endif
#ifndef ATSPI_CLIENT_SCRIPT
#error "ATSPI_CLIENT_SCRIPT names the screen reader's side of the test"
#endif

namespace core {
namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::on_path;

char const* const bus_launcher = "/usr/libexec/at-spi-bus-launcher";
char const* const registry_daemon = "/usr/libexec/at-spi2-registryd";
// Debian's, where python3-pyatspi is installed (a python3 earlier on PATH
// may be another one).
char const* const python = "/usr/bin/python3";

// What is missing to run the test, or empty.
std::string missing_tools()
{
    std::string missing;
    for (char const* tool : { "Xvfb", "dbus-daemon", python, bus_launcher, registry_daemon }) {
        if (!on_path(tool))
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    if (missing.empty() && std::system((std::string(python) + " -c 'import pyatspi' > /dev/null 2>&1").c_str()) != 0)
        missing = "python3-pyatspi";
    return missing;
}

// Asks the session bus at `session` for the accessibility bus's address,
// as every AT-SPI client does; empty until at-spi-bus-launcher answers.
std::string accessibility_bus_address(std::string const& session)
{
    auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(session.c_str(), flags, nullptr, nullptr, nullptr);
    if (!bus)
        return {};
    std::string address;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (reply) {
        char const* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        address = text ? text : "";
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return address;
}

// Whether `name` has an owner on the bus at `address`.
bool has_owner(std::string const& address, char const* name)
{
    auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (!bus)
        return false;
    bool owned = false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

template <typename Probe>
bool eventually(Probe probe, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(AccessibilityEndToEnd, ScreenReaderTypesAndSendsAMessage)
{
    if (auto missing = missing_tools(); !missing.empty())
        GTEST_SKIP() << "needs " << missing
                     << " (Debian packages xvfb, dbus-daemon, at-spi2-core, python3-pyatspi) for the accessibility bus";

    test_support::TempDir dir;
    std::vector<std::string> base_env { "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin"),
        "HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + (dir / "run").string() };
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);

    test_support::VirtualDisplay xvfb(base_env);
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    base_env.push_back("DISPLAY=" + xvfb.name());

    // The session bus: nothing to activate, so only what the test starts
    // is there.
    test_support::write_file(dir / "session.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir="
            + dir.path().string()
            + "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    Child session_daemon(
        { "dbus-daemon", "--config-file=" + (dir / "session.conf").string(), "--print-address", "--nofork" }, base_env,
        true);
    std::string session = session_daemon.read_line(15s);
    ASSERT_FALSE(session.empty()) << "dbus-daemon did not start";
    auto env = base_env;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session);

    // The desktop's accessibility bus and its registry, as a desktop
    // session starts them.
    Child launcher({ bus_launcher, "--launch-immediately" }, env);
    std::string a11y_bus;
    ASSERT_TRUE(eventually([&] { return !(a11y_bus = accessibility_bus_address(session)).empty(); }, 20s))
        << "at-spi-bus-launcher did not offer an accessibility bus";
    auto a11y_env = env;
    a11y_env.push_back("AT_SPI_BUS_ADDRESS=" + a11y_bus);
    Child registry({ registry_daemon }, a11y_env);
    ASSERT_TRUE(eventually([&] { return has_owner(a11y_bus, "org.a11y.atspi.Registry"); }, 20s))
        << "at-spi2-registryd did not start";

    // The program finds the accessibility bus through the session bus, as
    // it does on a desktop.
    auto data = dir / "data";
    std::filesystem::create_directories(data);
    auto app_env = env;
    app_env.push_back("VUMA_CHAT_DATA=" + data.string());
    app_env.push_back("XDG_DATA_HOME=" + (dir / "share").string());
    app_env.push_back("SDL_VIDEODRIVER=x11");
    app_env.push_back("USER=e2e");
    Child app({ VUMA_CHAT_PROGRAM }, app_env, Child::Capture::StdoutAndStderr);
    ASSERT_GT(app.pid(), 0);

    std::string message = "hello from a screen reader";
    Child client({ python, ATSPI_CLIENT_SCRIPT, std::to_string(app.pid()), message }, a11y_env,
        Child::Capture::StdoutAndStderr);
    std::string said = client.read_output(120s);
    auto status = client.wait_for(5s);
    ASSERT_TRUE(status) << "the client did not finish:\n" << said;
    ASSERT_EQ(*status, 0) << said;
    EXPECT_NE(said.find("\nok\n"), std::string::npos) << said;

    // The program saves after every frame; give the last frame's save a
    // moment, then end it as the window system would.
    std::this_thread::sleep_for(1s);
    ::kill(app.pid(), SIGTERM);
    auto ended = app.wait_for(20s);
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_EQ(*ended, 0);
    // Serving screen readers and leaving the bus at the end are quiet.
    std::string logged = app.read_output(2s);
    EXPECT_EQ(logged.find("CRITICAL"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("WARNING"), std::string::npos) << logged;

    test_support::ScopedEnv scoped { { "VUMA_CHAT_DATA", data.string() }, { "HOME", dir.path().string() },
        { "XDG_DATA_HOME", (dir / "share").string() } };
    auto store = open_document_store(persist::AppKey { "so.vuma.chat" }, persist::Options {});
    ASSERT_TRUE(store);
    auto messages = document::read_messages((*store)->document(), "c_general");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, message);
}

} // namespace
} // namespace core
