// A small window with one multi-line text field, for end-to-end tests and for
// trying the framework by hand. When VUMA_UI_DEMO_OUT is set, the field's text
// is written to that file after every change. With VUMA_UI_DEMO_FLOATING set
// the window is smaller and has a floating panel in its bottom-right corner
// that a drag takes out into a desktop surface of its own and back.

#include "src/platform/persist/document_store.h"
#include "src/platform/shell/launch.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/button.h"
#include "src/platform/ui/floating_placement.h"
#include "src/platform/ui/floating_surface_host.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

// A variable that is set but empty counts as off. Both `main` and the app's constructor ask here,
// so window size and panel agree.
bool floating_panel_wanted()
{
    char const* value = std::getenv("VUMA_UI_DEMO_FLOATING");
    return value && *value;
}

// The app and the host of its floating panel are one object. The mode of `m_panel` decides where
// the panel lives: while Detached it is drawn by `draw_floating_surface`, otherwise by `draw`.
class DemoApp final : public ui::App, public ui::FloatingSurfaceHost {
public:
    DemoApp()
        : m_input(ui::TextInput::local(ui::LineMode::Multi))
        , m_floating(floating_panel_wanted())
    {
        m_input.set_placeholder("Type something…");
        m_input.set_text_size(15);
        m_input.set_focus(ui::Focus::Focused);
        if (char const* out = std::getenv("VUMA_UI_DEMO_OUT"))
            m_out = out;
    }

    std::string_view type_name() const override { return "ui::demo::DemoApp"; }
    std::string_view short_type_name() const override { return "DemoApp"; }

    // Runs with or without the floating option; `m_floating` gates drawing and input instead.
    // `draw` and the hit test rely on the rectangle placed here.
    void after_layout(ui::widget::LayoutResult const& layout) override
    {
        ui::Rect window = layout.root().content_rect();
        m_panel.set_layout(window, window, panel_size);
    }

    void draw(ui::DrawContext& ctx) override
    {
        ui::Theme const& theme = ctx.theme;
        double s = theme.scale;
        ui::Rect card { ctx.window.x0 + 40 * s, ctx.window.y0 + 40 * s, ctx.window.x1 - 40 * s,
            ctx.window.y0 + 40 * s + 220 * s };
        ui::surface::card(ctx.painter, card, 14 * s, theme.colors.panel, theme, ui::surface::Elevation::Low);
        ctx.text.draw_text_weighted(ctx.painter, "Compose", { card.x0 + 20 * s, card.y0 + 16 * s }, theme.title_size,
            ui::FontWeight::Semibold, theme.colors.text_primary);
        // The box leaves a strip under it for the button. With scale 1 and a window 640 wide
        // starting at 0,0, the card spans x 40 to 600 and y 40 to 260, the box x 60 to 580 and y
        // 92 to 196, and the button x 536 to 580 and y 208 to 244.
        ui::Rect box { card.x0 + 20 * s, card.y0 + 52 * s, card.x1 - 20 * s, card.y1 - 64 * s };
        ctx.painter.fill_rounded(box, 10 * s, theme.colors.input);
        if (m_input.has_focus())
            ctx.painter.stroke_rounded(box, 10 * s, 1.5 * s, theme.colors.focus);
        // The field gets its rectangle before it is drawn, inset by 12 so that the text keeps
        // clear of the box's edge and focus outline.
        m_input.apply_layout_external(box.inset(12 * s));
        m_input.draw(ctx.painter, ctx.text, theme);
        // Text of only spaces and newlines counts as blank, and so does empty text, for which the
        // search also finds nothing.
        bool blank = m_input.text().find_first_not_of(" \n") == std::string::npos;
        ui::Button send { "➤", 16, 9, blank ? ui::ButtonStyle::Disabled : ui::ButtonStyle::Primary };
        send.paint(ctx.painter, ctx.text, theme,
            { card.x1 - 64 * s, card.y1 - 52 * s, card.x1 - 20 * s, card.y1 - 16 * s });
        // Drawn last so that the panel lies over the card. The transform for the current time is
        // applied to its resting rectangle, so a moving panel is painted where it appears at this
        // moment.
        if (m_floating && m_panel.mode() != ui::FloatingMode::Detached)
            draw_panel(ctx, m_panel.presentation_transform(ctx.now).apply(m_panel.rect()));
    }

    bool handle_event(ui::Event const& event) override
    {
        // The panel is asked before the text field, so a press on it doesn't reach the field.
        // While it is detached, a press in the window can't start a drag, but moves and releases
        // still continue one already under way.
        if (m_floating && panel_input(event, m_panel.mode() != ui::FloatingMode::Detached))
            return true;
        bool handled = m_input.handle_event(event);
        // Handled before the write below, so after a submit the file receives the cleared text and
        // not the submitted one.
        if (m_input.take_submitted()) {
            m_input.set_text("");
            handled = true;
        }
        if (m_input.take_dirty() && !m_out.empty()) {
            // Truncating leaves only the current text in the file. The stream closes at the end of
            // this block, which flushes it before the event returns.
            std::ofstream out(m_out, std::ios::trunc);
            out << m_input.text();
        }
        return handled;
    }

    bool is_busy() const override
    {
        return m_floating && (m_panel.drag_active() || m_panel.is_handoff_animating(std::chrono::steady_clock::now()));
    }

    ui::FloatingSurfaceHost* as_floating_surface_host() override { return m_floating ? this : nullptr; }

    std::optional<ui::floating_surface::DetachRequest> take_detach_request() override
    {
        // Taking the request also clears it, so each one is handed over once.
        return std::exchange(m_request, std::nullopt);
    }
    std::optional<std::string> floating_surface_id() const override { return std::string(panel_id); }
    std::optional<ui::Rect> floating_surface_rect() const override
    {
        // The counterpart of `floating_attached_rect`: in any mode exactly one of the two returns
        // a rectangle.
        if (m_panel.mode() != ui::FloatingMode::Detached)
            return std::nullopt;
        return m_panel.rect();
    }
    // In its own surface the panel fills the whole area, so it is drawn at the surface's bounds
    // and not at `m_panel.rect()`.
    void draw_floating_surface(ui::DrawContext& ctx) override { draw_panel(ctx, ctx.window); }
    bool handle_floating_surface_input(ui::Event const& event) override { return panel_input(event, true); }
    void handle_floating_surface_event(ui::floating_surface::SurfaceEvent const& event) override
    {
        using Kind = ui::floating_surface::SurfaceEventKind;
        // A move or resize without a usable rectangle leaves the previous one in place. Closing
        // the surface is treated like reattaching, so the panel returns to the window and isn't
        // lost.
        switch (event.kind) {
        case Kind::Adopted:
            m_panel.confirm_app_adoption();
            break;
        case Kind::Moved:
        case Kind::Resized:
            if (auto rect = ui::floating_surface::protocol_rect(event))
                m_panel.set_desktop_rect(*rect);
            break;
        case Kind::Reattach:
        case Kind::Closed:
            m_panel.reattach_to_app();
            break;
        }
    }
    bool floating_drag_active() const override { return m_panel.drag_active(); }
    std::optional<ui::Rect> floating_attached_rect() const override
    {
        if (m_panel.mode() == ui::FloatingMode::Detached)
            return std::nullopt;
        return m_panel.rect();
    }

private:
    static constexpr ui::Size panel_size { 200, 120 };
    static constexpr char const* panel_id = "demo-call";

    void draw_panel(ui::DrawContext& ctx, ui::Rect rect)
    {
        ctx.painter.fill_rounded(rect, 12, ctx.theme.colors.panel);
        ctx.text.draw_text_weighted(ctx.painter, "Call", { rect.x0 + 16, rect.y0 + 12 }, ctx.theme.title_size,
            ui::FontWeight::Semibold, ctx.theme.colors.text_primary);
    }

    // A press on the panel drags it, in or out of the window. `on_panel`:
    // the input came from where the panel is drawn (its own surface, or the
    // window while the panel is inside it).
    bool panel_input(ui::Event const& event, bool on_panel)
    {
        switch (event.kind) {
        case ui::EventKind::PointerDown:
            // Only the primary button starts a drag. Inside the window the press must also hit the
            // panel's rectangle; when detached that test is skipped, because the surface is the
            // panel.
            if (event.button != ui::PointerButton::Primary || !on_panel
                || (m_panel.mode() != ui::FloatingMode::Detached && !m_panel.rect().contains(event.position)))
                return false;
            m_panel.begin_drag(event.position);
            return true;
        case ui::EventKind::PointerMove:
            if (!m_panel.drag_active())
                return false;
            // When the update reports true, a request with the panel's current rectangle is stored
            // until `take_detach_request` collects it. The drag itself stays active.
            if (m_panel.update_drag(event.position))
                m_request = ui::floating_surface::DetachRequest { panel_id, "Demo call", "so.vuma.ui-demo",
                    "demo-call-panel", m_panel.rect() };
            return true;
        case ui::EventKind::PointerUp:
            if (!m_panel.drag_active())
                return false;
            // Only a release that ends a drag is consumed; others return above and go on to the
            // text field.
            m_panel.end_drag(event.position);
            return true;
        default:
            return false;
        }
    }

    ui::TextInput m_input;
    std::string m_out;
    bool m_floating;
    ui::FloatingPlacement m_panel;
    std::optional<ui::floating_surface::DetachRequest> m_request;
};

} // namespace

int main()
{
    shell::LaunchDescription description;
    description.app_id = "so.vuma.ui-demo";
    description.window_title = "vuma-ui-demo";
    // Room on the screen beside the window, to take the panel out into.
    if (floating_panel_wanted())
        description.default_size = { 640, 480 };
    // The app is created when the shell calls this, so its constructor reads the environment then
    // and not while the description is filled in.
    description.factory = [] { return std::unique_ptr<ui::App>(new DemoApp()); };
    // The key and options are ignored: whatever the shell asks for, the demo answers with
    // `in_memory()`.
    description.document_store_hook = [](persist::AppKey const&, persist::Options const&)
        -> base::Result<std::unique_ptr<persist::DocumentStore>, persist::StoreError> { return persist::in_memory(); };
    return shell::run_or_exit(std::move(description));
}
