/*
 * Builds sidebar data in memory, draws it into an offscreen surface and keeps the resulting hit
 * regions for inspection. A test fills the lists and view state of a SidebarScene, calls draw(),
 * and then queries the regions with ids() or region(). Both queries read what the last draw stored
 * in the window state, so changes to the lists show up only after another draw.
 */
#pragma once

// The left flap drawn offscreen from hand-made lists, for tests that look at
// what the sidebar and the inbox register and draw.

#include "src/platform/ui/app.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/sidebar_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace chat_ui::testing {

inline document::Channel channel(std::string id, std::string workspace, std::int64_t order, std::string category = {},
    std::uint64_t unread = 0)
{
    document::Channel c;
    // The name is copied from the id before the id is moved away; the other order would leave the
    // name unspecified.
    c.name = id;
    c.id = std::move(id);
    c.workspace = std::move(workspace);
    c.order = order;
    c.category = std::move(category);
    c.unread = unread;
    return c;
}

inline document::Category category(std::string id, std::string workspace, std::int64_t order, bool collapsed = false)
{
    document::Category c;
    c.name = id;
    c.id = std::move(id);
    c.workspace = std::move(workspace);
    c.order = order;
    c.collapsed = collapsed;
    return c;
}

inline document::Workspace workspace(std::string id, std::string name)
{
    document::Workspace w;
    w.id = std::move(id);
    w.name = std::move(name);
    w.glyph = "W";
    return w;
}

// Two opaque colours within what blending rounds away.
inline bool near_color(ui::Color a, ui::Color b)
{
    return std::abs(a.r - b.r) < 0.02 && std::abs(a.g - b.g) < 0.02 && std::abs(a.b - b.b) < 0.02;
}

// Holds everything one frame needs. The default workspace and the view's current workspace share
// the id "ws", so channels and categories made for a test should name it too.
struct SidebarScene {
    int width = 400;
    int height = 800;

    std::vector<document::Workspace> workspaces { workspace("ws", "Home") };
    std::vector<document::Channel> channels;
    std::vector<document::Category> categories;
    std::map<std::string, std::vector<document::VoiceMember>> voice;
    ViewState view { .current_workspace = "ws" };
    WindowState win;

    std::unique_ptr<ui::OffscreenRenderer> surface;
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    ui::TextInput rename { ui::LineMode::Single };

    // Assembled afresh for each draw, so edits to the lists are picked up. The voice map is passed
    // by pointer and must outlive the result.
    ViewData data() const
    {
        ViewData d;
        d.workspaces = workspaces;
        d.channels = channels;
        d.categories = categories;
        d.voice_participants = &voice;
        return d;
    }

    // One frame of the left flap at x = 0; its regions become the window's.
    std::vector<HitRegion> const& draw()
    {
        // The surface is kept between frames and replaced when a test has changed the width or
        // height.
        if (!surface || surface->width() != width || surface->height() != height)
            surface = ui::OffscreenRenderer::create(width, height).value();
        win.content = { 0, 0, double(width), double(height) };
        auto d = data();
        text.begin_frame();
        auto drawn = surface->render([&](ui::Painter& painter) {
            ui::DrawContext dc { painter, text, theme, win.content, std::chrono::steady_clock::now() };
            Frame f { dc, d, view, view.current_workspace, win, {}, {} };
            draw_sidebar(f, 0, rename);
            // Replaces the previous frame's regions once the sidebar is drawn; until then the
            // window state still holds the old ones.
            win.hit_regions = std::move(f.hits);
        });
        EXPECT_TRUE(drawn.has_value());
        return win.hit_regions;
    }

    // The ids of the regions of `kind`, in registration order.
    std::vector<std::string> ids(HitKind kind) const
    {
        std::vector<std::string> out;
        for (auto const& region : win.hit_regions) {
            if (region.target.kind == kind)
                out.push_back(region.target.id);
        }
        return out;
    }

    // Returns the first region matching both kind and id, or null when there is none. The pointer
    // refers to the window's list, so it must not be used after the next draw.
    HitRegion const* region(HitKind kind, std::string_view id) const
    {
        for (auto const& region : win.hit_regions) {
            if (region.target.kind == kind && region.target.id == id)
                return &region;
        }
        return nullptr;
    }
};

} // namespace chat_ui::testing
