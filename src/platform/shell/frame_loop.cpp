#include "src/platform/shell/frame_loop.h"

#include "src/platform/a11y/bridge.h"
#include "src/platform/shell/app_bus.h"
#include "src/platform/shell/document_session.h"
#include "src/platform/shell/fd_watcher.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/floating_surface_host.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/permission_context.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <cstdio>

namespace shell {

// A busy application gets frames at display rate, not faster.
static constexpr ui::Duration busy_frame_interval = std::chrono::milliseconds(16);

namespace {

bool is_pointer(ui::EventKind kind)
{
    switch (kind) {
    case ui::EventKind::PointerMove:
    case ui::EventKind::PointerDown:
    case ui::EventKind::PointerUp:
    case ui::EventKind::PointerLeave:
    case ui::EventKind::Wheel:
        return true;
    default:
        return false;
    }
}

// Keeps the application's floating window in the window's floating surface:
// opens it when the application asks, keeps it where the application puts
// it, draws it, and closes it when the application takes the window back.
class FloatingSurfaceKeeper {
public:
    FloatingSurfaceKeeper(ui::Window& window, ui::FloatingSurfaceHost& host)
        : m_window(window)
        , m_host(host)
    {
    }

    ~FloatingSurfaceKeeper()
    {
        if (m_open)
            m_window.close_floating_surface();
    }

    // After the application window's frame is on screen, so the surface
    // opens once the panel has left that frame and closes once it is back
    // in it. True when the application was told something and needs a frame.
    bool after_present(ui::TextRenderer& text, ui::Theme const& theme, ui::Instant now)
    {
        bool told = false;
        if (auto request = m_host.take_detach_request()) {
            if (m_window.open_floating_surface(*request)) {
                m_open = Open { request->id, request->rect };
            } else {
                // Nowhere to put it: the panel comes back into the application.
                m_open.reset();
                tell({ request->id, ui::floating_surface::SurfaceEventKind::Adopted, {} });
                told = true;
            }
        }
        if (!m_open)
            return told;
        auto rect = m_host.floating_surface_rect();
        if (!rect) {
            std::string id = m_open->id;
            m_window.close_floating_surface();
            m_open.reset();
            tell({ id, ui::floating_surface::SurfaceEventKind::Adopted, {} });
            return true;
        }
        if (*rect != m_open->rect) {
            m_window.place_floating_surface(*rect);
            m_open->rect = *rect;
        }
        m_window.present_floating_surface([&](ui::Painter& painter) {
            ui::Size size = m_window.floating_surface_drawable_size();
            painter.clear(theme.colors.surface);
            ui::DrawContext context { painter, text, theme, { 0, 0, size.width, size.height }, now };
            m_host.draw_floating_surface(context);
        });
        return told;
    }

    // Input on the surface; true when the application needs a frame.
    bool input(ui::Event const& event) { return is_pointer(event.kind) && m_host.handle_floating_surface_input(event); }

    // What the desktop did to the surface. Reports about a surface since
    // closed or replaced are stale and go nowhere.
    bool desktop_event(ui::floating_surface::SurfaceEvent const& event)
    {
        if (!m_open || event.surface_id != m_open->id)
            return false;
        // The surface is there already; moving it again would fight the
        // desktop if the application takes the new place.
        if (event.kind == ui::floating_surface::SurfaceEventKind::Moved
            || event.kind == ui::floating_surface::SurfaceEventKind::Resized)
            m_open->rect = event.rect;
        tell(event);
        return true;
    }

    bool drag_active() const { return m_host.floating_drag_active(); }

private:
    struct Open {
        std::string id;
        ui::Rect rect; // where the surface was put last
    };

    void tell(ui::floating_surface::SurfaceEvent const& event) { m_host.handle_floating_surface_event(event); }

    ui::Window& m_window;
    ui::FloatingSurfaceHost& m_host;
    std::optional<Open> m_open;
};

} // namespace

LoopEnd run_frames(LaunchDescription const& description, ui::Window& window, persist::DocumentStore& store,
    ui::App& app, ThemeSettings const& settings, docsync::SyncService* sync, a11y::Bridge* accessibility,
    AppBus* bus)
{
    float scale = window.scale_factor();
    ui::Theme theme = ui::Theme::for_scheme(settings.scheme, scale);
    ui::TextRenderer text;
    text.set_text_scale(scale);
    ui::PermissionContext permissions = ui::PermissionContext::permissive();
    ui::PresenceCtx presence = ui::PresenceCtx::empty();
    bool need_frame = true;
    bool started = false;
    bool layout_reported = false;
    DocumentSession session(store, sync);
    // Media from peers arrives on network threads; it wakes the event wait
    // as a user event does, so received audio is played without waiting for
    // the next frame that input would cause.
    FdWatcher app_waker([&window] { window.wake(); });
    std::optional<FloatingSurfaceKeeper> floating;
    if (auto* host = app.as_floating_surface_host())
        floating.emplace(window, *host);
    // The application was told something after its frame was drawn.
    bool frame_owed = false;
    // Screen readers' requests arrive on the accessibility bus.
    FdWatcher accessibility_waker([&window] { window.wake(); });

    for (;;) {
        if (need_frame) {
            ui::Instant now = std::chrono::steady_clock::now();
            session.before_pump();
            app.pump(session.document());

            if (window.scale_factor() != scale) {
                scale = window.scale_factor();
                theme = ui::Theme::for_scheme(settings.scheme, scale);
                text.set_text_scale(scale);
            }
            ui::Size size = window.drawable_size();
            auto layout = ui::widget::layout::compute_widget_layout(app.build_layout(), size);
            if (layout) {
                app.after_layout(*layout);
            } else if (!layout_reported) {
                std::fprintf(stderr, "vuma: %s\n", ui::widget::layout_error_text(layout.error()).c_str());
                layout_reported = true;
            }

            text.begin_frame();
            window.present([&](ui::Painter& painter) {
                painter.clear(theme.colors.surface);
                ui::DrawContext context { painter, text, theme, { 0, 0, size.width, size.height }, now };
                app.draw_with_contexts(context, permissions, presence);
            });
            if (floating)
                frame_owed = floating->after_present(text, theme, now);

            // Once the frame is on screen, so that saving never delays it.
            session.after_pump();
            app_waker.arm(app.wake_fd());
            if (accessibility)
                accessibility->frame_drawn();
            if (!started) {
                started = true;
                if (description.on_started)
                    description.on_started();
            }
        }

        // A drag of the floating window moves a desktop surface, which
        // follows the pointer only as fast as frames come.
        bool busy = app.is_busy() || (floating && floating->drag_active());
        std::optional<ui::Duration> timeout;
        if (busy)
            timeout = busy_frame_interval;
        if (frame_owed)
            timeout = ui::Duration::zero();
        if (auto due = sync ? sync->next_wakeup() : std::nullopt) {
            auto until = std::max<ui::Duration>(*due - std::chrono::steady_clock::now(), ui::Duration::zero());
            timeout = timeout ? std::min(*timeout, until) : until;
        }
        if (accessibility) {
            accessibility_waker.arm(accessibility->wake_fd());
            if (auto due = accessibility->deadline()) {
                auto until = std::max<ui::Duration>(*due - std::chrono::steady_clock::now(), ui::Duration::zero());
                timeout = timeout ? std::min(*timeout, until) : until;
            }
        }
        // A request that must wait for the next pump gets it at once.
        if (bus && bus->has_pending())
            timeout = ui::Duration::zero();
        auto events = window.wait_events(timeout);
        need_frame = busy || frame_owed || (sync && sync->has_work()) || app_waker.take_fired();
        frame_owed = false;
        if (accessibility) {
            accessibility_waker.take_fired();
            if (accessibility->service(std::chrono::steady_clock::now()))
                need_frame = true;
        }
        bool close = false;
        for (auto const& event : events) {
            switch (event.kind) {
            case ui::WindowEventKind::CloseRequested:
                if (!description.close_requested || description.close_requested())
                    close = true;
                break;
            case ui::WindowEventKind::Exposed:
                need_frame = true;
                break;
            case ui::WindowEventKind::FloatingSurface:
                if (floating && floating->desktop_event(event.surface))
                    need_frame = true;
                break;
            case ui::WindowEventKind::Input:
                if (event.on_floating_surface) {
                    if (floating && floating->input(event.input))
                        need_frame = true;
                    break;
                }
                if (event.input.kind == ui::EventKind::Resize || event.input.kind == ui::EventKind::ScaleChanged)
                    need_frame = true;
                if (app.handle_event(event.input))
                    need_frame = true;
                break;
            }
        }
        if (bus && bus->run_pending(app, session.document(), [&window] { window.raise(); }))
            need_frame = true;
        if (app.take_surface_changed())
            need_frame = true;
        if (close)
            break;
    }
    // Gone with the application window, before the document's last save.
    floating.reset();

    return session.close() ? LoopEnd::Closed : LoopEnd::SaveFailed;
}

} // namespace shell
