#include "src/platform/shell/frame_loop.h"

#include "src/platform/shell/app_bus.h"
#include "src/platform/shell/document_session.h"
#include "src/platform/shell/fd_watcher.h"
#include "src/platform/ui/app.h"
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

LoopEnd run_frames(LaunchDescription const& description, ui::Window& window, persist::DocumentStore& store,
    ui::App& app, ThemeSettings const& settings, docsync::SyncService* sync, AppBus* bus)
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

            // Once the frame is on screen, so that saving never delays it.
            session.after_pump();
            app_waker.arm(app.wake_fd());
            if (!started) {
                started = true;
                if (description.on_started)
                    description.on_started();
            }
        }

        bool busy = app.is_busy();
        std::optional<ui::Duration> timeout;
        if (busy)
            timeout = busy_frame_interval;
        if (auto due = sync ? sync->next_wakeup() : std::nullopt) {
            auto until = std::max<ui::Duration>(*due - std::chrono::steady_clock::now(), ui::Duration::zero());
            timeout = timeout ? std::min(*timeout, until) : until;
        }
        // A request that must wait for the next pump gets it at once.
        if (bus && bus->has_pending())
            timeout = ui::Duration::zero();
        auto events = window.wait_events(timeout);
        need_frame = busy || (sync && sync->has_work()) || app_waker.take_fired();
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
            case ui::WindowEventKind::Input:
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

    return session.close() ? LoopEnd::Closed : LoopEnd::SaveFailed;
}

} // namespace shell
