// A small window with one multi-line text field, for end-to-end tests and for
// trying the framework by hand. When VUMA_UI_DEMO_OUT is set, the field's text
// is written to that file after every change.

#include "src/platform/persist/document_store.h"
#include "src/platform/shell/launch.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/button.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <cstdlib>
#include <fstream>

namespace {

class DemoApp final : public ui::App {
public:
    DemoApp()
        : m_input(ui::TextInput::local(ui::LineMode::Multi))
    {
        m_input.set_placeholder("Type something…");
        m_input.set_text_size(15);
        m_input.set_focus(ui::Focus::Focused);
        if (char const* out = std::getenv("VUMA_UI_DEMO_OUT"))
            m_out = out;
    }

    std::string_view type_name() const override { return "ui::demo::DemoApp"; }
    std::string_view short_type_name() const override { return "DemoApp"; }

    void draw(ui::DrawContext& ctx) override
    {
        ui::Theme const& theme = ctx.theme;
        double s = theme.scale;
        ui::Rect card { ctx.window.x0 + 40 * s, ctx.window.y0 + 40 * s, ctx.window.x1 - 40 * s,
            ctx.window.y0 + 40 * s + 220 * s };
        ui::surface::card(ctx.painter, card, 14 * s, theme.colors.panel, theme, ui::surface::Elevation::Low);
        ctx.text.draw_text_weighted(ctx.painter, "Compose", { card.x0 + 20 * s, card.y0 + 16 * s }, theme.title_size,
            ui::FontWeight::Semibold, theme.colors.text_primary);
        ui::Rect box { card.x0 + 20 * s, card.y0 + 52 * s, card.x1 - 20 * s, card.y1 - 64 * s };
        ctx.painter.fill_rounded(box, 10 * s, theme.colors.input);
        if (m_input.has_focus())
            ctx.painter.stroke_rounded(box, 10 * s, 1.5 * s, theme.colors.focus);
        m_input.apply_layout_external(box.inset(12 * s));
        m_input.draw(ctx.painter, ctx.text, theme);
        bool blank = m_input.text().find_first_not_of(" \n") == std::string::npos;
        ui::Button send { "➤", 16, 9, blank ? ui::ButtonStyle::Disabled : ui::ButtonStyle::Primary };
        send.paint(ctx.painter, ctx.text, theme,
            { card.x1 - 64 * s, card.y1 - 52 * s, card.x1 - 20 * s, card.y1 - 16 * s });
    }

    bool handle_event(ui::Event const& event) override
    {
        bool handled = m_input.handle_event(event);
        if (m_input.take_submitted()) {
            m_input.set_text("");
            handled = true;
        }
        if (m_input.take_dirty() && !m_out.empty()) {
            std::ofstream out(m_out, std::ios::trunc);
            out << m_input.text();
        }
        return handled;
    }

private:
    ui::TextInput m_input;
    std::string m_out;
};

} // namespace

int main()
{
    shell::LaunchDescription description;
    description.app_id = "so.vuma.ui-demo";
    description.window_title = "vuma-ui-demo";
    description.factory = [] { return std::unique_ptr<ui::App>(new DemoApp()); };
    description.document_store_hook = [](persist::AppKey const&, persist::Options const&)
        -> base::Result<std::unique_ptr<persist::DocumentStore>, persist::StoreError> { return persist::in_memory(); };
    return shell::run_or_exit(std::move(description));
}
