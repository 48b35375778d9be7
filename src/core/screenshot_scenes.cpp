/*
 * Puts a ChatApp into the state a named scene shows by writing its view, window, call and input
 * fields directly. The stages follow the order in write_screenshot: the seed mode picks the
 * content the app is created with, the preset comes before the first pump, the edit and composer
 * texts after it, and the floating call and menus after layout. Each stage matches the scene name
 * by itself, so one scene may have branches in several of them.
 */
#include "src/core/screenshot_scenes.h"

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/ui/scroll_model.h"

#include <charconv>

namespace core {

namespace {

void right_flap_closed(ChatApp& app)
{
    app.window.right.override_open = false;
    app.window.right.value = 0;
}

void right_flap_open(ChatApp& app)
{
    app.window.right.override_open = true;
    app.window.right.value = 1;
}

// A call reset: not in a call, every toggle as at start.
void call_reset(ChatApp& app)
{
    app.call = {};
}

// The common base of the ordinary scenes. It leaves the left flap and thread_composer_active as
// the app was created with them.
void default_view(ChatApp& app)
{
    app.view.thread_parent.reset();
    right_flap_closed(app);
    call_reset(app);
}

// The local side of joining the huddle's call, without announcing it: the
// demo content already lists who else is there.
void in_huddle_call(ChatApp& app)
{
    auto& call = app.call;
    call.channel = "c_huddle";
    call.in_call = true;
    call.expanded = false;
    call.deafened = false;
    call.sharing = false;
}

} // namespace

// Takes decimal digits after the prefix, with one optional '+', up to 65535. A suffix of "250" or
// "+250" gives 250; an empty one, "12x" and "70000" give nothing.
std::optional<unsigned> floating_collapse_amount(std::string_view scene)
{
    constexpr std::string_view prefix = "floating-call-collapse-";
    if (!scene.starts_with(prefix))
        return std::nullopt;
    auto digits = scene.substr(prefix.size());
    // from_chars accepts no plus sign, so one is dropped here; a second one makes the parse fail.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops without an error at the first character that is no digit, so the end is
    // compared too.
    if (error != std::errc() || end != digits.data() + digits.size() || value > 65535)
        return std::nullopt;
    return value;
}

SeedMode scene_seed_mode(std::string_view scene)
{
    return scene == "starter" ? SeedMode::HomeOnly : SeedMode::Demo;
}

void apply_scene_preset(ChatApp& app, std::string_view scene)
{
    // Scenes without a preset of their own (the call scenes among them) show
    // the default view.
    if (scene == "narrow") {
        app.window.left.override_open = false;
        app.window.left.value = 0;
        right_flap_closed(app);
        app.view.thread_parent.reset();
    } else if (scene == "history") {
        // Back at the channel's beginning, however tall its rows are.
        default_view(app);
        chat_ui::scroll_to_oldest(app.view);
    } else if (scene == "starter") {
        app.view.thread_parent.reset();
    } else if (scene == "people") {
        app.view.thread_parent.reset();
        right_flap_open(app);
    } else if (scene == "thread-narrow") {
        app.view.thread_parent = "m_concept";
        right_flap_open(app);
    } else if (scene == "collaboration") {
        app.view.thread_parent = "m_concept";
        app.window.right.override_open = true;
        in_huddle_call(app);
    } else if (scene == "call" || scene == "share") {
        right_flap_closed(app);
        app.view.thread_parent.reset();
        in_huddle_call(app);
        // Set after in_huddle_call, which turns both expanded and sharing off.
        app.call.expanded = true;
        app.call.sharing = scene == "share";
    } else if (scene == "floating-call-attached" || scene == "floating-call" || scene == "floating-call-hover"
        || scene == "floating-call-returning" || scene == "floating-call-returned"
        || floating_collapse_amount(scene)) {
        // Only the call itself is set up here; stage_floating_call moves the window after layout,
        // as it starts from the placement's rectangle.
        right_flap_closed(app);
        app.view.thread_parent.reset();
        in_huddle_call(app);
    } else if (scene == "context") {
        // The preset selection, thread panel included, as it is; the menu
        // opens once the window has its size.
    } else if (scene == "msgmenu") {
        default_view(app);
    } else if (scene == "attach" || scene == "attach-loading" || scene == "attach-error") {
        default_view(app);
        app.window.attach_picker_open = true;
        app.picker_entries = {
            { "vuma-demo://call-grid", "call-overlay-v3.png", 84992, false },
            { "vuma-demo://shared-shot", "design-handoff.png", 132480, false },
        };
        if (scene == "attach-loading") {
            // The loading scene shares the open picker but drops the two entries just filled in.
            app.picker_entries.clear();
            app.pending_listing = 0;
            app.attachment_status = "Loading attachments…";
        }
        if (scene == "attach-error")
            app.attachment_status = "Attachment import failed: file is unavailable";
    } else if (scene == "edit" || scene == "composer") {
        default_view(app);
        app.view.thread_composer_active = false;
    } else {
        default_view(app);
    }
}

// The attached scene is pinned and left at once. Any other name with this prefix is detached
// first, then gets its hover, collapse or drag state, and is pinned last.
void stage_floating_call(ChatApp& app, std::string_view scene)
{
    if (!scene.starts_with("floating-call"))
        return;
    auto& placement = app.floating.placement;
    if (scene == "floating-call-attached") {
        placement.pin_handoff_for_visual_review(1000);
        return;
    }
    ui::Rect at = placement.rect();
    // A Rect holds two corners, so the current size is added to the new origin: a 320 × 180 window
    // would span 760 to 1080 and 300 to 480.
    ui::Rect detached { 760, 300, 760 + at.width(), 300 + at.height() };
    placement.detach_to_desktop(detached);
    if (scene == "floating-call-hover") {
        // The pointer rests on the Leave button: the controls are up.
        app.floating.shown_hovered = chat_ui::HitKind::CallLeave;
        app.floating.controls.snap_to(1);
        app.floating.reveal_fixed = true;
    }
    if (auto amount = floating_collapse_amount(scene)) {
        app.call.participants_open = false;
        // The amount counts thousandths of collapse: 250 leaves a reveal of 0.75. The parser lets
        // through up to 65535, so anything above 1000 is capped and gives 0.
        double reveal = 1.0 - static_cast<double>(std::min(*amount, 1000u)) / 1000.0;
        app.floating.reveal.snap_to(std::clamp(reveal, 0.0, 1.0));
        app.floating.reveal_fixed = true;
    }
    bool returning = scene == "floating-call-returning" || scene == "floating-call-returned";
    if (returning) {
        // The drag starts at the middle of the window's width, 18 above its top edge, so at y 282.
        // The update then takes the pointer to (720, 210), which is 72 higher.
        placement.begin_drag({ (detached.x0 + detached.x1) / 2, detached.y0 - 18 });
        placement.update_drag({ 720, 210 });
    }
    if (scene == "floating-call-returned") {
        // The adoption goes through the application's own event handler, after the drag has begun.
        // Without a surface id no event is sent.
        if (auto id = app.floating_surface_id())
            app.handle_floating_surface_event({ *id, ui::floating_surface::SurfaceEventKind::Adopted, {} });
    }
    // The returned scene counts as returning as well, so both are pinned at 500.
    placement.pin_handoff_for_visual_review(returning ? 500 : 1000);
}

void apply_scene_after_layout(ChatApp& app, std::string_view scene)
{
    stage_floating_call(app, scene);
    // Opened the way a secondary click there opens them, but on the named
    // object whatever lies under the point.
    if (scene == "context")
        open_context_menu(app, { chat_ui::MenuTargetKind::Channel, "c_frontend" }, { 240, 230 });
    else if (scene == "msgmenu")
        open_context_menu(app, { chat_ui::MenuTargetKind::Message, "m_me2" }, { 360, 300 });
}

void apply_scene_after_pump(ChatApp& app, std::string_view scene)
{
    if (scene == "edit") {
        std::string text = "That's the one. Starting a huddle to walk through the grid — jump in. Moving it to 3pm "
                           "so the west-coast folks can make it.";
        app.window.editing_message = "m_me2";
        app.edit_input.set_text(text);
        // The position is a byte count, which the dash makes larger than the number of characters;
        // size() puts the caret after the last one.
        app.edit_input.set_cursor_pos(text.size());
        app.edit_input.set_focus(ui::Focus::Focused);
        // Both inputs are set, so that the composer does not keep the focus beside the inline
        // editor.
        app.composer.set_focus(ui::Focus::Unfocused);
    } else if (scene == "composer") {
        app.queued_composer_text = "Shipping the composer on the shared TextInput — real caret, selection, and "
                                   "Ctrl+C/V now.\nEnter sends, Shift+Enter for a new line.\nPlease check teh adress";
        app.composer.set_text(*app.queued_composer_text);
        app.composer.set_cursor_pos(app.composer.text().size());
        // The composer has its own text by now, so the queued one is cleared rather than left
        // waiting as well.
        app.queued_composer_text.reset();
        app.composer.set_focus(ui::Focus::Focused);
    }
}

} // namespace core
