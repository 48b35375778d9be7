// The floating call window: the compact panel that stands in for the call
// stage while the call is collapsed. It sits in the application, can be
// dragged about by its grip, and dragged out of the window it becomes a
// desktop surface of its own, which the framework opens, places and feeds
// input to through the operations below; dragged back over the application
// it flies home.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

#include "src/platform/ui/painter.h"
#include "src/ui/call_stage_view.h"

namespace core {

namespace {

bool floating_shown(ChatApp const& app)
{
    return app.call.in_call && !app.call.expanded;
}

} // namespace

void ChatApp::place_floating_call(std::optional<ui::Rect> conversation)
{
    auto const& content = window.content;
    if (content.is_empty())
        return;
    // The panel floats over the conversation, clear of its header and its
    // composer. Until the columns are drawn, the window less the usual
    // header and composer stands in.
    ui::Rect area = conversation.value_or(ui::Rect { content.x0, content.y0 + 60 * window.scale, content.x1,
        std::max(content.y0 + 60 * window.scale, content.y1 - 96 * window.scale) });
    auto size = chat_ui::floating_call_size(area.width());
    floating.placement.set_layout(content, area, size);
    floating.placement.set_attached_chrome({ true, 12 });
}

std::optional<ui::floating_surface::DetachRequest> ChatApp::take_detach_request()
{
    return std::exchange(floating.request, std::nullopt);
}

std::optional<std::string> ChatApp::floating_surface_id() const
{
    if (!call.in_call)
        return std::nullopt;
    return "chat-call:" + call.channel;
}

std::optional<ui::Rect> ChatApp::floating_surface_rect() const
{
    if (!floating_shown(*this) || floating.placement.mode() != ui::FloatingMode::Detached)
        return std::nullopt;
    return floating.placement.rect();
}

std::optional<ui::Rect> ChatApp::floating_attached_rect() const
{
    if (!floating_shown(*this) || floating.placement.mode() == ui::FloatingMode::Detached)
        return std::nullopt;
    return floating.placement.rect();
}

bool ChatApp::floating_drag_active() const
{
    return floating.placement.drag_active();
}

void ChatApp::draw_floating_surface(ui::DrawContext& dc)
{
    floating.surface_hits.clear();
    auto rect = floating_surface_rect();
    if (!rect)
        return;
    chat_ui::ViewData data = view_data();
    chat_ui::Frame f { dc, data, view, context_workspace, window, {}, {} };
    auto const* channel = lists.find_channel(call.channel);
    chat_ui::CallView call_view { call, call_members, call_media.camera_frames, call_media.screen_frames,
        call_media.preview.image(), call_status, channel ? std::string_view(channel->name) : "",
        pending_screen.has_value(), pending_screen && pending_screen->launch };
    // Drawn where the panel is in the application's coordinates, moved onto
    // the surface: its click regions stay in the coordinates input comes in.
    dc.painter.save();
    dc.painter.translate(-rect->x0, -rect->y0);
    chat_ui::draw_floating_call(f, *rect, call_view,
        { floating.reveal.value(dc.now), floating.controls.value(dc.now), true, floating.shown_hovered });
    dc.painter.restore();
    floating.surface_hits = std::move(f.hits);
}

bool ChatApp::handle_floating_surface_input(ui::Event const& event)
{
    auto& placement = floating.placement;
    switch (event.kind) {
    case ui::EventKind::PointerMove:
        window.pointer = event.position;
        if (placement.drag_active())
            drag_floating_to(event.position);
        return true;
    case ui::EventKind::PointerLeave:
        window.pointer = { -1, -1 };
        return true;
    case ui::EventKind::PointerDown: {
        if (event.button != ui::PointerButton::Primary)
            return false;
        auto target = chat_ui::hit_test(floating.surface_hits, event.position);
        if (!target)
            return false;
        if (target->kind == chat_ui::HitKind::CallDragHandle)
            placement.begin_drag(event.position);
        else
            click(*target);
        return true;
    }
    case ui::EventKind::PointerUp:
        if (!placement.drag_active())
            return false;
        placement.end_drag(event.position);
        return true;
    default:
        return false;
    }
}

void ChatApp::handle_floating_surface_event(ui::floating_surface::SurfaceEvent const& event)
{
    auto id = floating_surface_id();
    if (!id || event.surface_id != *id)
        return;
    auto& placement = floating.placement;
    using Kind = ui::floating_surface::SurfaceEventKind;
    switch (event.kind) {
    case Kind::Reattach:
    // Closing the surface brings the panel home: the call goes on, and
    // leaving it is the panel's own button.
    case Kind::Closed:
        placement.reattach_to_app();
        break;
    case Kind::Adopted:
        placement.confirm_app_adoption();
        break;
    case Kind::Moved:
    case Kind::Resized:
        if (auto rect = ui::floating_surface::protocol_rect(event))
            placement.set_desktop_rect(*rect);
        break;
    }
    surface_changed = true;
}

// A drag's moves come through the window or through the desktop surface,
// whichever the pointer is over; both carry the same drag.
void ChatApp::drag_floating_to(ui::Point point)
{
    if (floating.placement.update_drag(point) && call.in_call) {
        // Out of the window: the panel asks for a desktop surface.
        floating.request = ui::floating_surface::DetachRequest { "chat-call:" + call.channel, "Active call",
            std::string(calls::continuity_app_id), "active-call:" + call.channel, floating.placement.rect() };
        surface_changed = true;
    }
}

bool ChatApp::route_floating_drag(ui::Event const& event)
{
    auto& placement = floating.placement;
    switch (event.kind) {
    case ui::EventKind::PointerDown: {
        if (event.button != ui::PointerButton::Primary || !floating_attached_rect())
            return false;
        auto target = chat_ui::hit_test(window.hit_regions, event.position);
        if (!target || target->kind != chat_ui::HitKind::CallDragHandle)
            return false;
        placement.begin_drag(event.position);
        return true;
    }
    case ui::EventKind::PointerMove:
        if (!placement.drag_active())
            return false;
        window.pointer = event.position;
        drag_floating_to(event.position);
        return true;
    case ui::EventKind::PointerUp:
        if (!placement.drag_active())
            return false;
        placement.end_drag(event.position);
        return true;
    default:
        return false;
    }
}

} // namespace core
