#include "src/platform/a11y/bridge.h"

#include "src/platform/a11y/accessible_object.h"
#include "src/platform/a11y/bus_probe.h"

#include <atk-bridge.h>
#include <atk/atk.h>

#include <algorithm>

namespace a11y {

namespace {

// ATK asks its AtkUtil class for the root of the process's accessibles;
// GTK overrides it the same way.
AtkObject* root_object = nullptr;

AtkObject* util_get_root()
{
    return root_object;
}

char const* util_get_toolkit_name()
{
    return "vuma";
}

char const* util_get_toolkit_version()
{
    return "1.0";
}

void install_root(AtkObject* root)
{
    auto* klass = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    klass->get_root = util_get_root;
    klass->get_toolkit_name = util_get_toolkit_name;
    klass->get_toolkit_version = util_get_toolkit_version;
    root_object = root;
}

} // namespace

std::unique_ptr<Bridge> Bridge::start(ui::App& app, ui::Window const& window, std::string const& application_name)
{
    if (root_object || !find_accessibility_bus())
        return nullptr;
    // atk-bridge serves the bus on GLib's default main context, which this
    // thread then owns and runs between frames, as GTK's main loop does.
    // (The bridge can be moved to a context of its own, but it still
    // removes its timers by id from the default one, which then fails or,
    // worse, removes someone else's.)
    GMainContext* context = g_main_context_default();
    auto pump = MainContextPump::create(context);
    if (!pump)
        return nullptr;
    register_object_types();
    std::unique_ptr<Bridge> bridge(new Bridge(app, window, application_name, context));
    install_root(bridge->m_publisher.tree().application());
    if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
        root_object = nullptr;
        return nullptr;
    }
    bridge->m_pump = std::move(*pump);
    return bridge;
}

Bridge::Bridge(ui::App& app, ui::Window const& window, std::string const& application_name, GMainContext* context)
    : m_context(g_main_context_ref(context))
    , m_publisher(app, &window, application_name)
{
}

Bridge::~Bridge()
{
    if (m_pump) {
        atk_bridge_adaptor_cleanup();
        root_object = nullptr;
    }
    m_pump.reset();
    g_main_context_unref(m_context);
}

std::optional<Clock::time_point> Bridge::deadline() const
{
    auto bus = m_pump->deadline();
    auto publish = m_publisher.due();
    if (bus && publish)
        return std::min(*bus, *publish);
    return bus ? bus : publish;
}

bool Bridge::service(Clock::time_point now)
{
    m_pump->dispatch();
    m_publisher.check_window_activity();
    if (m_publisher.publish_if_due(now)) {
        // Sends what the publication signalled right away, not at the next
        // wake.
        m_pump->dispatch();
    }
    return m_publisher.take_app_changed();
}

} // namespace a11y
