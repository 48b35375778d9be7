/*
 * Runs one window's application until it closes, alternating between drawing a frame and waiting
 * for events. A frame pumps the app with the document, computes the layout, presents the drawing
 * and then asks the store to save. The events, the app's busy state and its surface-changed flag
 * decide whether the next round draws or only waits again. Layout and save errors go to stderr and
 * do not stop the loop; only the final close of the store decides the result.
 */
#include "src/platform/ui/launch/frame_loop.h"

#include "src/platform/ui/app.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/permission_context.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <cstdio>

namespace ui::launch {

// A busy application gets frames at display rate, not faster.
static constexpr Duration busy_frame_interval = std::chrono::milliseconds(16);

LoopEnd run_frames(LaunchDescription const& description, Window& window, persist::DocumentStore& store, App& app,
    ThemeSettings const& settings)
{
    float scale = window.scale_factor();
    Theme theme = Theme::for_scheme(settings.scheme, scale);
    TextRenderer text;
    text.set_text_scale(scale);
    PermissionContext permissions = PermissionContext::permissive();
    PresenceCtx presence = PresenceCtx::empty();
    // The first frame is drawn before any event is awaited.
    bool need_frame = true;
    bool started = false;
    bool save_reported = false;
    bool layout_reported = false;

    for (;;) {
        if (need_frame) {
            Instant now = std::chrono::steady_clock::now();
            app.pump(store.document());

            // The scale can change while running, for example on another monitor, and both the
            // theme and the text sizes depend on it. It is updated before layout so that layout
            // and drawing use the same scale.
            if (window.scale_factor() != scale) {
                scale = window.scale_factor();
                theme = Theme::for_scheme(settings.scheme, scale);
                text.set_text_scale(scale);
            }
            Size size = window.drawable_size();
            auto layout = widget::layout::compute_widget_layout(app.build_layout(), size);
            // A failed layout skips after_layout, but the frame is still drawn. Its error is
            // printed once for the whole run, not on every frame.
            if (layout) {
                app.after_layout(*layout);
            } else if (!layout_reported) {
                std::fprintf(stderr, "vuma: %s\n", widget::layout_error_text(layout.error()).c_str());
                layout_reported = true;
            }

            text.begin_frame();
            window.present([&](Painter& painter) {
                painter.clear(theme.colors.surface);
                DrawContext context { painter, text, theme, { 0, 0, size.width, size.height }, now };
                app.draw_with_contexts(context, permissions, presence);
            });

            auto saved = store.save_frame();
            // One message per streak of failures: a successful save resets the flag, so a later
            // failure is printed again.
            if (!saved && !save_reported) {
                std::fprintf(stderr, "vuma: %s\n", saved.error().message.c_str());
                save_reported = true;
            } else if (saved) {
                save_reported = false;
            }
            // The callback comes once, after the first frame has been presented and its save
            // attempted.
            if (!started) {
                started = true;
                if (description.on_started)
                    description.on_started();
            }
        }

        bool busy = app.is_busy();
        // While busy, the wait is limited to 16 ms, about 60 frames a second; otherwise no limit
        // is passed.
        auto events = window.wait_events(busy ? std::optional<Duration>(busy_frame_interval) : std::nullopt);
        need_frame = busy;
        bool close = false;
        for (auto const& event : events) {
            switch (event.kind) {
            case WindowEventKind::CloseRequested:
                // Without a callback the request is granted; a callback that returns false keeps
                // the window open.
                if (!description.close_requested || description.close_requested())
                    close = true;
                break;
            case WindowEventKind::Exposed:
                need_frame = true;
                break;
            case WindowEventKind::Input:
                // A new size or scale needs a frame even if the app reports no change, and the app
                // still receives the event.
                if (event.input.kind == EventKind::Resize || event.input.kind == EventKind::ScaleChanged)
                    need_frame = true;
                if (app.handle_event(event.input))
                    need_frame = true;
                break;
            }
        }
        if (app.take_surface_changed())
            need_frame = true;
        // Leaves only after the whole batch is handled, without drawing another frame for those
        // events.
        if (close)
            break;
    }

    // Runs on each normal exit from the loop; a failure here is returned to the caller as well as
    // printed.
    auto closed = store.close();
    if (!closed) {
        std::fprintf(stderr, "vuma: %s\n", closed.error().message.c_str());
        return LoopEnd::SaveFailed;
    }
    return LoopEnd::Closed;
}

} // namespace ui::launch
