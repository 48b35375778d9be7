#pragma once

// The chat window as the framework drives it, without a display: a live
// application for one of the realistic workspace's people, and the frame the
// framework's loop runs (pump, layout, draw) into an offscreen surface of
// 1280 × 800. The framework seals the frame's changes after drawing; an
// in-memory store does that with a commit, which is what `end_frame` does.

#include "bench/support/realistic_workspace.h"
#include "src/calls/simulated_media_transport.h"
#include "src/core/chat_app.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/platform/ui/widget_layout.h"

#include <chrono>
#include <memory>
#include <optional>

namespace bench_support {

inline constexpr int window_width = 1280;
inline constexpr int window_height = 800;

// What the app factory makes for `person`, without reading this machine's
// identity or starting a network endpoint; no selection yet, so the first
// pump opens the first workspace's first channel.
inline std::unique_ptr<core::ChatApp> live_app(RealisticPerson const& person)
{
    return core::ChatApp::create_live(
        core::LocalIdentity { person.id, person.name, person.initials, static_cast<std::uint8_t>(person.color_idx) },
        std::make_unique<calls::SimulatedMediaTransport>());
}

// The drawing side of the window: surface, text shaping and theme.
struct OffscreenWindow {
    std::unique_ptr<ui::OffscreenRenderer> renderer = ui::OffscreenRenderer::create(window_width, window_height)
                                                          .value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();

    // Layout and draw of one frame, after the pump.
    void layout_and_draw(core::ChatApp& app)
    {
        auto layout = ui::widget::layout::compute_widget_layout(app.build_layout(), { window_width, window_height });
        if (!layout)
            base::stop("bench: layout failed");
        app.after_layout(*layout);
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            painter.clear(theme.colors.surface);
            ui::DrawContext context { painter, text, theme, { 0, 0, double(window_width), double(window_height) },
                std::chrono::steady_clock::now() };
            app.draw(context);
        });
        if (!drawn)
            base::stop("bench: draw failed");
    }

    // One whole frame: pump, layout, draw, and the frame's changes sealed.
    void frame(core::ChatApp& app, crdt::Document& doc)
    {
        app.pump(doc);
        layout_and_draw(app);
        doc.commit();
    }
};

// The centre of the last hit region of `kind` with `id` (any id when empty).
inline std::optional<ui::Point> region_centre(core::ChatApp const& app, chat_ui::HitKind kind, std::string_view id = {})
{
    auto const& regions = app.window.hit_regions;
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        if (it->target.kind == kind && (id.empty() || it->target.id == id))
            return it->rect.center();
    }
    return std::nullopt;
}

// A primary click at `at`: press and release, as the window delivers them.
inline void click_at(core::ChatApp& app, ui::Point at)
{
    app.handle_event(ui::Event::pointer(ui::EventKind::PointerDown, at, ui::PointerButton::Primary));
    app.handle_event(ui::Event::pointer(ui::EventKind::PointerUp, at, ui::PointerButton::Primary));
}

} // namespace bench_support
