#pragma once

// A live window drawn offscreen for tests that click and type through it: a
// press lands on the centre of a region the last frame registered, and the
// effect is read back from the document.

#include "src/core/chat_app.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/platform/ui/widget_layout.h"
#include "tests/core/app_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace core::testing {

using chat_ui::HitKind;

// A live window over the home workspace, one message by Bob with his 👍, and
// two of Ada's own.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        app->pump(doc);
        post("m_bob", "u_bob", 1700000000, "morning", { { "👍", "u_bob" } });
        post("m_ada1", "u_ada", 1700000100, "first draft");
        post("m_ada2", "u_ada", 1700000200, "second thought");
        frame();
    }

    void post(std::string const& id, std::string const& author, std::int64_t ts, std::string const& body,
        std::vector<document::Reaction> reactions = {})
    {
        document::NewMessage message;
        message.author = author;
        message.ts = ts;
        message.text = body;
        message.reactions = std::move(reactions);
        expect_ok(document::insert_message(doc, "c_general", id, message));
    }

    void frame()
    {
        app->pump(doc);
        auto layout = ui::widget::layout::compute_widget_layout(app->build_layout(), { 1280, 800 });
        ASSERT_TRUE(layout);
        app->after_layout(*layout);
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            ui::DrawContext context { painter, text, theme, { 0, 0, 1280, 800 }, std::chrono::steady_clock::now() };
            app->draw(context);
        });
        ASSERT_TRUE(drawn);
    }

    // The centre of the last region of `kind` (with `id`, when given).
    std::optional<ui::Point> find(HitKind kind, std::string const& id = {}, std::string const& extra = {}) const
    {
        auto const& regions = app->window.hit_regions;
        for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
            if (it->target.kind == kind && (id.empty() || it->target.id == id)
                && (extra.empty() || it->target.extra == extra))
                return it->rect.center();
        }
        return std::nullopt;
    }

    void click(HitKind kind, std::string const& id = {}, std::string const& extra = {})
    {
        auto at = find(kind, id, extra);
        ASSERT_TRUE(at) << chat_ui::hit_kind_name(kind) << " " << id;
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, *at, ui::PointerButton::Primary));
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, *at, ui::PointerButton::Primary));
        frame();
    }

    // A secondary press and release at `at`: opens the menu of what is there.
    void secondary_click(ui::Point at)
    {
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, at, ui::PointerButton::Secondary));
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, at, ui::PointerButton::Secondary));
        frame();
    }

    // The open context menu's labels; empty when no menu is open.
    std::vector<std::string> menu_labels() const
    {
        std::vector<std::string> out;
        if (app->context_menu) {
            for (auto const& item : app->context_menu->menu.items())
                out.push_back(item.label);
        }
        return out;
    }

    // Picks the open menu's item with `label` by pressing and releasing on
    // it, as a user does.
    void choose(std::string const& label)
    {
        ASSERT_TRUE(app->context_menu) << "no menu open to choose " << label;
        auto const& items = app->context_menu->menu.items();
        auto it = std::find_if(items.begin(), items.end(), [&](auto const& item) { return item.label == label; });
        ASSERT_NE(it, items.end()) << label;
        auto index = static_cast<double>(it - items.begin());
        auto rect = app->context_menu->menu.rect();
        double item_height = (rect.height() - 12) / static_cast<double>(items.size());
        ui::Point at { rect.center().x, rect.y0 + 6 + item_height * (index + 0.5) };
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, at));
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, at, ui::PointerButton::Primary));
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, at, ui::PointerButton::Primary));
        frame();
    }

    void key(ui::Key k, ui::Modifiers modifiers = {})
    {
        app->handle_event(ui::Event::key_down(k, modifiers));
        frame();
    }

    void type(std::string const& s)
    {
        app->handle_event(ui::Event::text_input(s));
        frame();
    }

    std::vector<std::string> message_texts() const
    {
        std::vector<std::string> out;
        for (auto const& m : document::read_messages(doc, "c_general"))
            out.push_back(m.text);
        return out;
    }

    crdt::Document doc;
    std::unique_ptr<ChatApp> app = live_app();
    std::unique_ptr<ui::OffscreenRenderer> renderer = ui::OffscreenRenderer::create(1280, 800).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
};

} // namespace core::testing
