// The chat window's layout and draw pass: modes and flaps, the three
// columns, popovers, the focus ring and the tooltip, in drawing order.

#include "src/core/chat_app.h"

#include "src/platform/ui/button.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/attach_picker.h"
#include "src/ui/call_stage_view.h"
#include "src/ui/composer_view.h"
#include "src/ui/conversation_view.h"
#include "src/ui/edit_history_popover.h"
#include "src/ui/emoji_popover.h"
#include "src/ui/side_panel_view.h"
#include "src/ui/sidebar_view.h"

namespace core {

using chat_ui::HitKind;

ui::widget::LayoutNode ChatApp::build_layout()
{
    // The window is one node filling the surface.
    return { "root", {}, {} };
}

// An empty result leaves the last content rectangle in place. The floating call is placed here
// without a conversation area, since the columns are worked out only while drawing; draw_window
// places it again once it knows them.
void ChatApp::after_layout(ui::widget::LayoutResult const& layout)
{
    if (layout.nodes.empty())
        return;
    window.content = layout.root().content_rect();
    place_floating_call();
}

// Gathers what the views read for one frame. The lists are handed over without their own storage,
// so call this anew after a refresh instead of keeping the result across one.
chat_ui::ViewData ChatApp::view_data() const
{
    chat_ui::ViewData data;
    data.workspaces = lists.workspaces;
    data.channels = lists.channels;
    data.categories = lists.categories;
    data.messages = lists.current_messages;
    data.messages_owner = lists.current_storage;
    // Revisions are matched to messages by position, so they are passed on only when both lists
    // have the same length; otherwise the views get none rather than those of the wrong messages.
    if (lists.current_storage && lists.current_storage->revisions.size() == lists.current_messages.size())
        data.message_revisions = lists.current_storage->revisions;
    data.people = lists.people;
    data.workspace_people = lists.workspace_people;
    data.voice_participants = &lists.voice_participants;
    auto const& me = presence.identity;
    data.me = { me.user_id, me.display_name, me.initials, me.color_idx, presence.alias_ids };
    data.access = writable() ? chat_ui::Access::Writable : chat_ui::Access::ReadOnly;
    data.content_readable = permissions.check(ui::Capability::Read);
    data.images = images.get();
    // Left unset outside a call, even if the call state still holds a channel.
    if (call.in_call)
        data.call_channel = call.channel;
    data.muted = call.muted;
    data.deafened = call.deafened;
    return data;
}

// Picks narrow and compact from the content width and scale, then advances both flaps towards what
// the mode asks for. When no modes come back, the previous modes, flap positions and
// flaps_animating all stay as they were.
void ChatApp::update_modes(ui::Instant now)
{
    auto modes = chat_ui::modes_for(window.content.width(), window.scale);
    if (!modes)
        return;
    window.modes = *modes;
    // Each flap learns of the mode before it steps, so a mode change already counts in this
    // frame's movement.
    window.left.feed_mode(modes->narrow);
    window.right.feed_mode(modes->compact);
    auto left = window.left.step(modes->narrow, now);
    auto right = window.right.step(modes->compact, now);
    flaps_animating = left == chat_ui::Motion::Moving || right == chat_ui::Motion::Moving;
}

// Draws one frame from back to front and collects its click regions on the way. The order matters:
// the modes fix the columns, the columns give the header, composer and list rectangles, and those
// place the floating call and the popovers.
void ChatApp::draw_window(ui::DrawContext& dc)
{
    window.scale = dc.theme.scale;
    // Set again by the sidebar when it draws its list; a hidden sidebar must
    // not take the wheel.
    window.sidebar_list_rect = {};
    // Emptied before drawing so that nothing from the previous frame's list lingers, for instance
    // when the call stage replaces the list.
    window.messages_in_view.clear();
    // Covers a draw that comes before any layout has set the content rectangle.
    if (window.content.is_empty())
        window.content = dc.window;
    update_modes(dc.now);

    chat_ui::Columns columns;
    columns.content = window.content;
    columns.modes = window.modes;
    // Only the columns get the eased positions. The checks below that decide whether a flap is
    // drawn use the raw values.
    columns.left_value = chat_ui::ease_out_cubic(window.left.value);
    columns.right_value = chat_ui::ease_out_cubic(window.right.value);
    columns.left_open = window.left.is_open(window.modes.narrow);
    // An open thread takes the right column, so it counts as open even when the user has closed
    // the flap.
    columns.right_open = window.right.is_open(window.modes.compact) || view.thread_parent.has_value();
    columns.thread_open = view.thread_parent.has_value();

    chat_ui::ViewData data = view_data();

    chat_ui::Frame f { dc, data, view, context_workspace, window, columns, {} };
    auto& p = dc.painter;
    auto const& c = dc.theme.colors;
    auto const& content = window.content;
    p.fill_rect(content, c.surface);

    double left = columns.conversation_left();
    double right = columns.conversation_right();
    double header_bottom = chat_ui::draw_conversation_header(f, left, right);

    // An empty draft is measured as "Ag", which gives the composer the height of one line of text
    // instead of none.
    double draft_h = dc.text
                         .measure_wrapped(composer.text().empty() ? std::string_view("Ag") : composer.text(), 15,
                             ui::FontWeight::Normal, chat_ui::composer_text_width(left, right))
                         .height;
    ui::Rect composer_rect = chat_ui::composer_rect(left, right, content.y1, window.scale, draft_h);
    bool channel_open = lists.find_channel(view.current_channel) != nullptr;
    // Null outside a call and also when the lists do not hold the call's channel; the call view
    // then gets an empty name.
    auto const* call_channel = call.in_call ? lists.find_channel(call.channel) : nullptr;
    chat_ui::CallView call_view { call, call_members, call_media.camera_frames, call_media.screen_frames,
        call_media.preview.image(), call_status, call_channel ? std::string_view(call_channel->name) : "",
        pending_screen.has_value(), pending_screen && pending_screen->launch };
    // While the stage is shown, the message list, the composer and the fading attachment status
    // are all left out.
    bool stage = call.in_call && call.expanded;
    if (stage) {
        // The stage takes the conversation's place below its header.
        chat_ui::draw_call_stage(f, { left, header_bottom, right, content.y1 }, call_view);
    } else {
        chat_ui::draw_message_list(f, { left, header_bottom, right, composer_rect.y0 - 6 }, edit_input, message_list,
            message_layouts);
    }
    if (channel_open && !stage) {
        if (data.writable()) {
            bool focused = !view.thread_composer_active && !window.editing_message && !window.renaming;
            chat_ui::draw_composer(f, composer_rect, composer, focused, chat_ui::AttachButton::Shown,
                HitKind::FocusMain);
        } else {
            chat_ui::draw_view_only_notice(f, composer_rect);
        }
    }

    // Right flap: docked beside the conversation, or an overlay over a scrim.
    if (window.modes.compact && window.right.value > 0.001 && !view.thread_parent) {
        // The scrim darkens with the flap: half open gives an alpha of 0.55 * 0.5 = 0.275.
        p.fill_rect(content, c.scrim.scaled_alpha(static_cast<float>(0.55 * window.right.value)));
        f.hit(content, HitKind::Dismiss);
    }
    // In compact mode the panel is drawn until its value falls to almost zero, so a closing flap
    // slides out instead of vanishing. An open thread shows it whatever the flap's value.
    bool right_visible = view.thread_parent || (window.modes.compact ? window.right.value > 0.001 : columns.right_open);
    if (right_visible)
        chat_ui::draw_side_panel(f, columns.right_flap_rect(), thread_composer, edit_input);

    // Left flap: a drawer over a scrim when narrow, else docked.
    if (window.modes.narrow) {
        if (window.left.value > 0.001) {
            p.fill_rect(content, c.scrim.scaled_alpha(static_cast<float>(0.55 * window.left.value)));
            f.hit(content, HitKind::Dismiss);
            chat_ui::draw_sidebar(f, columns.left_flap_x(), rename_input);
        }
    } else if (columns.left_open) {
        chat_ui::draw_sidebar(f, content.x0, rename_input);
    }

    bool thread_covers = window.modes.compact && view.thread_parent;
    bool nav_hidden = window.modes.narrow || !columns.left_open;
    // The button appears only where the sidebar is out of sight: not under a thread that covers
    // the conversation, not beside a docked sidebar, and not once the narrow drawer is more than
    // half open.
    if (!thread_covers && nav_hidden && !(window.modes.narrow && window.left.value > 0.5)) {
        double cy = content.y0 + 30 * window.scale;
        ui::Rect burger { left + 12, cy - 16, left + 44, cy + 16 };
        ui::Button { "☰", dc.theme.title_size, 8, ui::ButtonStyle::Ghost }.paint(p, dc.text, dc.theme, burger,
            f.hovered(burger) ? ui::ButtonState::Hovered : ui::ButtonState::Normal);
        f.hit(burger, HitKind::ToggleLeftFlap);
    }

    // The collapsed call floats over the conversation, unless it lives in a
    // desktop surface of its own.
    if (!floating.reveal_fixed)
        floating.reveal.set_target(call.participants_open ? 1 : 0, dc.now);
    // Must come before the rectangles are read below, so that the hover test and the drawing use
    // this frame's conversation area.
    place_floating_call(ui::Rect { left, header_bottom, right, composer_rect.y0 - 6 });
    if (!floating.reveal_fixed) {
        auto shown = floating_attached_rect();
        auto detached = floating_surface_rect();
        // The pointer may be over the panel in the window or over its detached surface; either
        // brings the controls up.
        bool over = (shown && shown->contains(window.pointer)) || (detached && detached->contains(window.pointer));
        floating.controls.set_target(over ? 1 : 0, dc.now);
    }
    floating.reveal_animating = !floating.reveal_fixed
        && (floating.reveal.is_animating(dc.now) || floating.controls.is_animating(dc.now));
    if (auto panel = floating_attached_rect()) {
        auto t = floating.placement.presentation_transform(dc.now);
        // Marks where the panel's own regions begin. With 12 regions already collected, only those
        // from index 12 on are moved by the transform below, and the rest of the window keeps its
        // places.
        std::size_t first_hit = f.hits.size();
        p.save();
        p.translate(t.dx, t.dy);
        p.scale(t.scale, t.scale);
        chat_ui::draw_floating_call(f, *panel, call_view,
            { floating.reveal.value(dc.now), floating.controls.value(dc.now), false, floating.shown_hovered });
        // Back in the application but not yet let go by the desktop: an
        // accent outline says the hand-off is still under way.
        if (floating.placement.mode() == ui::FloatingMode::Returning)
            p.stroke_rounded(panel->inset(-2), 18, 2.5, dc.theme.colors.accent);
        p.restore();
        // Clicks land where the panel is seen, also while it flies home.
        for (std::size_t i = first_hit; i < f.hits.size(); ++i)
            f.hits[i].rect = t.apply(f.hits[i].rect);
    }

    // Popovers draw over everything else, and the context menu over them.
    chat_ui::draw_emoji_popover(f);
    chat_ui::draw_edit_history_popover(f);
    // Runs even while the status is hidden, so time spent with the picker or the stage open counts
    // towards its age. Setting the same text again does not restart the clock.
    if (attachment_status != status_drawn) {
        status_drawn = attachment_status;
        status_since = dc.now;
    }
    status_fading = false;
    if (attachment_status && !window.attach_picker_open && channel_open && !stage) {
        double age = std::chrono::duration<double>(dc.now - status_since).count();
        double shown_for = chat_ui::is_alert_status(*attachment_status) ? 12 : 5;
        if (age < shown_for) {
            // Full strength until the last 0.6 seconds, then a linear fade. A status shown for 5
            // seconds is opaque up to 4.4 and at half strength at 4.7.
            double alpha = std::clamp((shown_for - age) / 0.6, 0.0, 1.0);
            chat_ui::draw_attachment_status(f, composer_rect, *attachment_status, alpha);
            // Set for the whole time the status is visible, not just during the fade, because its
            // end depends on time passing and not on input.
            status_fading = true;
        }
    }
    chat_ui::draw_attach_picker(f, composer_rect,
        { picker_entries, pending_listing.has_value(), attachment_status, attach_directory,
            pending_import.has_value(), window.picker_highlight });
    if (context_menu)
        context_menu->menu.draw(p, dc.text, dc.theme);

    // This frame's regions replace the last frame's here: what follows
    // registers nothing, and the focus ring must circle the element where
    // it is drawn now, not where it was a frame ago.
    window.hit_regions = std::move(f.hits);
    if (window.keyboard_focus) {
        auto focusable = window.focusable_regions();
        // The focus is an index into the last frame's elements, and this frame may have fewer. An
        // index past the end draws no ring but is kept.
        if (*window.keyboard_focus < focusable.size()) {
            auto rect = focusable[*window.keyboard_focus]->rect.inset(-2);
            p.stroke_rounded(rect, 9, 2, c.focus);
        }
    }
    window.tooltips.tick(dc.now);
    window.tooltips.draw(p, dc.text, dc.theme, content);
    message_layouts.end_frame();
}

} // namespace core
