// The windowed frame loop with the session-bus service: requests wake the
// window's event wait, run between frames, and a change gets its frame
// before the next request runs.

#include "src/platform/persist/document_store.h"
#include "src/platform/shell/app_bus.h"
#include "src/platform/shell/frame_loop.h"
#include "tests/platform/shell/fake_published_app.h"
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>

namespace shell {
namespace {

// A window that sleeps in its event wait until woken or closed, and counts
// frames and raises.
class SleepingWindow final : public ui::Window {
public:
    ui::Size drawable_size() const override { return { 320, 200 }; }
    float scale_factor() const override { return 1.0f; }
    std::vector<ui::WindowEvent> wait_events(std::optional<ui::Duration> timeout) override
    {
        std::unique_lock lock(m_mutex);
        auto ready = [&] { return m_woken || m_closing; };
        if (timeout)
            m_changed.wait_for(lock, *timeout, ready);
        else
            m_changed.wait(lock, ready);
        m_woken = false;
        if (m_closing)
            return { { ui::WindowEventKind::CloseRequested, {} } };
        return {};
    }
    void present(std::function<void(ui::Painter&)> const&) override { ++frames; }
    void wake() override
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_changed.notify_all();
    }
    void raise() override { ++raised; }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }

    std::atomic<int> frames { 0 };
    std::atomic<int> raised { 0 };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_closing = false;
};

TEST(FrameLoopBus, RequestsWakeTheWindowAndAChangeGetsItsFrameBeforeTheNextRequest)
{
    if (!test_support::PrivateBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
    test_support::PrivateBus private_bus;
    if (private_bus.address().empty())
        GTEST_SKIP() << "dbus-daemon did not start a private session bus";

    testing::FakePublishedApp app;
    SleepingWindow window;
    auto store = persist::in_memory();
    auto host = testing::note_host();
    auto bus = AppBus::start(
        "so.vuma.test", host, [&window] { window.wake(); }, private_bus.address());
    ASSERT_TRUE(bus);
    LaunchDescription description;
    std::thread loop([&] { run_frames(description, window, *store, app, ThemeSettings {}, nullptr, nullptr, bus.get()); });

    GDBusConnection* caller = g_dbus_connection_new_for_address_sync(private_bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(caller);
    auto call = [&](char const* method, GVariant* parameters) {
        GVariant* reply = g_dbus_connection_call_sync(caller, "so.vuma.test", "/so/vuma/test", app_bus_interface,
            method, parameters, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        EXPECT_TRUE(reply) << method;
        std::string text;
        if (reply) {
            char const* out = nullptr;
            g_variant_get(reply, "(&s)", &out);
            text = out;
            g_variant_unref(reply);
        }
        return text;
    };

    // The window sleeps without a timeout; only the bus can wake it.
    call("Invoke", g_variant_new("(sss)", "note:1", "rename", R"({"value":"Seen"})"));
    auto resolved = nlohmann::json::parse(call("Resolve", g_variant_new("(s)", "note:1")));
    EXPECT_EQ(resolved["label"], "Seen");
    int frames_after = window.frames.load();

    window.close();
    loop.join();
    g_dbus_connection_close_sync(caller, nullptr, nullptr);
    g_object_unref(caller);
    bus.reset();

    // The rename resolved its resource, the change was pumped and drawn, and
    // only then the read ran; the read alone owed no frame.
    auto calls = app.calls();
    ASSERT_GE(calls.size(), 4u);
    std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string> { "resolve note:1", "pump", "resolve note:1" }));
    EXPECT_EQ(window.frames.load(), frames_after);
    EXPECT_EQ(testing::read_root(store->document(), "title"), "Seen");
}

} // namespace
} // namespace shell
