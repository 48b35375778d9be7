// Input of the chat window: pointer presses resolved against the last
// frame's hit regions, the wheel, the keyboard rules of the composers and
// inline editors, focus movement and hover tooltips. What a click does is
// in the click table and the area effects.

#include "src/core/chat_app.h"
#include "src/platform/ui/clipboard.h"

#include "src/core/area_effects.h"
#include "src/ui/accessible_labels.h"
#include "src/ui/scroll_model.h"
#include "src/ui/sidebar_view.h"

#include <algorithm>

namespace core {

using chat_ui::HitKind;

namespace {

// Enter and Space must not press these targets. handle_key asks here so that, with the keyboard
// focus on a text input, both keys go on to the input as typing.
bool is_composer_target(HitKind kind)
{
    return kind == HitKind::FocusMain || kind == HitKind::FocusThread || kind == HitKind::FocusEdit;
}

// Lists the icon-only controls. A new icon button must be added here as well, or update_tooltip
// finds its region but asks for no label.
bool has_tooltip(HitKind kind)
{
    switch (kind) {
    case HitKind::Inbox:
    case HitKind::CurrentContext:
    case HitKind::AddReaction:
    case HitKind::Send:
    case HitKind::ComposerEmoji:
    case HitKind::Attach:
    case HitKind::ToggleLeftFlap:
    case HitKind::ToggleRightFlap:
    // The call's controls go without labels where room is short.
    case HitKind::CallMute:
    case HitKind::CallDeafen:
    case HitKind::CallAudioOnly:
    case HitKind::CallShareScreen:
    case HitKind::CallExpand:
    case HitKind::CallLeave:
        return true;
    default:
        return false;
    }
}

// Arrows move through the picker's rows and Enter shares the highlighted
// one, as a click on it does.
bool route_to_picker(ChatApp& app, ui::Key key)
{
    auto& highlight = app.window.picker_highlight;
    // Only entries within the row limit for the current scale can be highlighted. With 12 entries
    // and room for 8, shown is 8 and Down from row 7 wraps to row 0.
    std::size_t shown = std::min<std::size_t>(app.picker_entries.size(), chat_ui::picker_rows(app.window.scale));
    if (shown == 0)
        return false;
    switch (key) {
    case ui::Key::Down:
        highlight = highlight ? (*highlight + 1) % shown : 0;
        return true;
    case ui::Key::Up:
        // Adding shown before taking 1 away keeps the unsigned sum from wrapping below zero: with
        // 5 rows, Up from row 0 gives (0 + 5 - 1) % 5 = 4.
        highlight = highlight ? (*highlight + shown - 1) % shown : shown - 1;
        return true;
    case ui::Key::Enter:
        // Enter is consumed even when there is nothing to share or an import is still running;
        // otherwise handle_key would go on and could press the control holding the keyboard focus.
        // The range check covers a highlight left over from a longer list.
        if (!highlight || *highlight >= shown || app.pending_import)
            return true;
        (void)app.start_import(app.view.current_channel, app.picker_entries[*highlight].path);
        return true;
    default:
        return false;
    }
}

} // namespace

// Names the draft a composer reads and writes. Channel "c1" with thread parent "m_7" gives
// "c1::t::m_7"; without an open thread the thread composer falls back to the channel's own key.
// Storing and sending must both use this key, or a send would read a different draft from the one
// typed.
std::string ChatApp::composer_key(HitKind composer_kind) const
{
    if (composer_kind == HitKind::FocusThread && view.thread_parent)
        return view.current_channel + "::t::" + *view.thread_parent;
    return view.current_channel;
}

ui::TextInput& ChatApp::active_composer()
{
    // The flag alone is not enough: with no thread open the main composer is returned. Callers get
    // a reference to the member itself, which lets handle_key tell the two apart by address.
    return view.thread_composer_active && view.thread_parent ? thread_composer : composer;
}

// Replaces what the composer holds and puts the cursor behind it. The queue is emptied, so the
// text is applied once and later typing is not overwritten.
void ChatApp::apply_queued_composer_text()
{
    if (!queued_composer_text)
        return;
    composer.set_text(*queued_composer_text);
    composer.set_cursor_pos(composer.text().size());
    queued_composer_text.reset();
}

// Gives the focus to at most one of the four text inputs. Rename comes before message edit, and
// both come before the composers, the same order in which handle_key routes keys. Call it after
// changing any of the state it reads.
void ChatApp::apply_keyboard_focus()
{
    bool renaming = window.renaming.has_value();
    rename_input.set_focus(renaming ? ui::Focus::Focused : ui::Focus::Unfocused);
    // Renaming counts as editing here so that both composers lose the focus; the next line then
    // has to exclude it again for the edit input.
    bool editing = window.editing_message.has_value() || renaming;
    edit_input.set_focus(editing && !renaming ? ui::Focus::Focused : ui::Focus::Unfocused);
    composer.set_focus(!editing && !view.thread_composer_active ? ui::Focus::Focused : ui::Focus::Unfocused);
    thread_composer.set_focus(
        !editing && view.thread_composer_active && view.thread_parent ? ui::Focus::Focused : ui::Focus::Unfocused);
}

void ChatApp::send_from_composer()
{
    // The qualification is needed: inside this member the plain name would find the member itself
    // and recurse.
    core::send_from_composer(*this);
    settle();
}

void ChatApp::update_tooltip(ui::Instant now)
{
    std::optional<ui::TooltipRequest> request;
    chat_ui::HitRegion const* labelled = nullptr;
    bool inside_any = false;
    // The loop runs to the end, so where labelled regions overlap the last one in the list wins.
    // inside_any also notes regions that have no tooltip.
    for (auto const& region : window.hit_regions) {
        if (!region.rect.contains(window.pointer))
            continue;
        inside_any = true;
        if (has_tooltip(region.target.kind))
            labelled = &region;
    }
    // An icon's tooltip says what a screen reader says for it.
    if (labelled)
        request = ui::TooltipRequest { labelled->rect,
            chat_ui::accessible_label(labelled->target, view_data(), view, context_workspace) };
    // The header's text shows only where no region lies under the pointer, so a control inside the
    // header does not bring it up.
    if (!request && !inside_any && window.header_rect.contains(window.pointer) && !window.header_tooltip.empty())
        request = ui::TooltipRequest { window.header_rect, window.header_tooltip };
    window.tooltips.on_pointer(request, now);
}

// PageUp and PageDown page through the message list wherever the focus is,
// as in every desktop chat; Ctrl+Home and Ctrl+End go to the oldest and the
// newest message (plain Home and End stay the composer's).
bool ChatApp::scroll_by_key(ui::Event const& event)
{
    if (view.current_channel.empty())
        return false;
    // A page keeps 44 units of the old view visible: a list 600 high moves by 556. The lower bound
    // matters for a very short or not yet laid out list, where the difference would be negative
    // and turn the direction round.
    double page = std::max(window.list_rect.height() - 44, 44.0);
    bool plain = event.modifiers.none();
    switch (event.key) {
    case ui::Key::PageUp:
        // A refused chord is not lost: handle_key carries on with it and may pass it to the
        // composer.
        if (!plain)
            return false;
        chat_ui::scroll_by(view, page);
        return true;
    case ui::Key::PageDown:
        if (!plain)
            return false;
        chat_ui::scroll_by(view, -page);
        return true;
    case ui::Key::Home:
        if (!event.modifiers.ctrl || event.modifiers.shift || event.modifiers.alt)
            return false;
        chat_ui::scroll_to_oldest(view);
        return true;
    case ui::Key::End:
        if (!event.modifiers.ctrl || event.modifiers.shift || event.modifiers.alt)
            return false;
        chat_ui::scroll_to_latest(view);
        return true;
    default:
        return false;
    }
}

// Tries the possible owners of a key in a fixed order: inline editor, context menu chord, attach
// picker, Escape, Tab, list scrolling, the focused control, and last the active composer. The
// first to take it ends the search, so moving a step changes which one wins.
bool ChatApp::handle_key(ui::Event const& event)
{
    // Key releases, text input and composition events arrive here too. Commands test this flag so
    // that they run once per press; the other events matter only to the text inputs.
    bool is_down = event.kind == ui::EventKind::KeyDown;
    // An open inline editor (rename, then message edit) takes every key:
    // Esc cancels it, a submit saves it.
    auto route_to_editor = [&](ui::TextInput& input, auto finish) {
        // Escape is caught before the input sees it. For other keys the input handles the event
        // first, and only then is a submit looked for, since that event is what may cause it.
        if (is_down && event.key == ui::Key::Escape) {
            finish(*this, false);
            return true;
        }
        bool used = input.handle_event(event);
        if (input.take_submitted())
            finish(*this, true);
        return used;
    };
    if (window.renaming)
        return route_to_editor(rename_input, finish_rename);
    if (window.editing_message)
        return route_to_editor(edit_input, finish_edit);
    bool menu_chord = event.key == ui::Key::Menu
        || (event.key == ui::Key::F10 && event.modifiers.shift && !event.modifiers.ctrl && !event.modifiers.alt);
    if (is_down && menu_chord)
        return open_context_menu_for_focus(*this);
    if (is_down && window.attach_picker_open && route_to_picker(*this, event.key))
        return true;
    if (is_down && event.key == ui::Key::Escape) {
        // Each Escape closes one layer: a popover first, then the expanded call, then the thread.
        // With all three open it takes three presses, and a fourth is reported as unhandled.
        if (!close_top_popover(window)) {
            if (call.in_call && call.expanded) {
                // The stage steps back to the floating window; the call goes on.
                call.expanded = false;
                surface_changed = true;
            } else if (view.thread_parent) {
                close_thread(*this);
            } else {
                return false;
            }
        }
        // What was closed may have decided which input is active, so the focus is worked out
        // again.
        apply_keyboard_focus();
        return true;
    }
    if (is_down && event.key == ui::Key::Tab) {
        auto count = window.focusable_regions().size();
        if (count == 0)
            return false;
        // The index refers to the focusable regions of an earlier frame and may now be past the
        // end; it then restarts as if nothing were focused, at the first region or, with Shift,
        // the last. Of 4 regions, Shift+Tab from 0 gives (0 + 4 - 1) % 4 = 3.
        if (!window.keyboard_focus || *window.keyboard_focus >= count)
            window.keyboard_focus = event.modifiers.shift ? count - 1 : 0;
        else if (event.modifiers.shift)
            window.keyboard_focus = (*window.keyboard_focus + count - 1) % count;
        else
            window.keyboard_focus = (*window.keyboard_focus + 1) % count;
        auto const& focused = *window.focusable_regions()[*window.keyboard_focus];
        auto kind = focused.target.kind;
        // Reaching a composer by Tab also makes it the active one. Any other control leaves the
        // active composer as it was, so typing still goes there.
        if (kind == HitKind::FocusMain || kind == HitKind::FocusThread) {
            view.thread_composer_active = kind == HitKind::FocusThread;
            apply_keyboard_focus();
        }
        // A sidebar row reached by Tab scrolls into view.
        if (window.sidebar_list_rect.contains(focused.rect.center()))
            chat_ui::keep_visible_in_sidebar(window, focused.rect);
        return true;
    }
    // This comes before the composer, which therefore does not see the paging keys, but after the
    // inline editors, which keep them.
    if (is_down && scroll_by_key(event))
        return true;
    if (is_down && window.keyboard_focus && (event.key == ui::Key::Enter || event.key == ui::Key::Space)) {
        auto focusable = window.focusable_regions();
        if (*window.keyboard_focus < focusable.size()
            && !is_composer_target(focusable[*window.keyboard_focus]->target.kind)) {
            // The target is copied, so it does not depend on the hit regions staying unchanged
            // while the click runs.
            auto target = focusable[*window.keyboard_focus]->target;
            click(target);
            return true;
        }
    }
    // From here on keys are typing, which needs a writable state and no popover in front.
    if (!writable() || window.any_popover_open())
        return false;
    auto& input = active_composer();
    auto kind = &input == &thread_composer ? HitKind::FocusThread : HitKind::FocusMain;
    // Only an empty composer gives Up away; with text in it the key stays with the input.
    if (is_down && event.key == ui::Key::Up && input.text().empty() && event.modifiers.none()) {
        window.keyboard_focus.reset();
        start_editing_newest(*this, kind);
        return true;
    }
    // Typing ends keyboard navigation. Otherwise a later Enter would press the control reached by
    // Tab instead of submitting the message.
    if (is_down && event.key != ui::Key::Tab && event.key != ui::Key::Escape)
        window.keyboard_focus.reset();
    // Files copied in a file manager paste as attachments, not as their URIs.
    if (is_down && event.key == ui::Key::Character && event.character == 'v' && event.modifiers.ctrl
        && !event.modifiers.alt) {
        auto text = ui::clipboard::text();
        // When the text is a list of files the event ends here and the input does not see the
        // paste. Other text, or a clipboard with neither text nor picture, goes on to the input.
        if (auto paths = file_uris(text))
            return share_files(*this, *paths);
        // Screenshot tools and browsers copy pictures with no text beside.
        if (text.empty()) {
            if (auto png = ui::clipboard::image_png())
                return share_pasted_image(*this, *png);
        }
    }
    // The order matters: the input changes first, then the draft is stored, and a submit comes
    // last because sending takes its text from the stored draft.
    bool used = input.handle_event(event);
    write_draft_if_dirty(*this);
    if (input.take_submitted())
        core::send_from_composer(*this);
    return used;
}

bool ChatApp::handle_event(ui::Event const& event)
{
    // Settling follows every event, handled or not, so the steps below need not each do it.
    bool handled = route_event(event);
    settle();
    return handled;
}

bool ChatApp::route_to_context_menu(ui::Event const& event)
{
    if (!context_menu)
        return false;
    // A menu that has closed in the meantime is dropped, and the event goes on as if there had
    // been none.
    if (!context_menu->menu.is_open()) {
        context_menu.reset();
        return false;
    }
    auto response = context_menu->menu.handle_event(event);
    if (response.chosen) {
        // The menu is moved out and cleared before the item runs, so the item's action finds no
        // open menu and its target and items stay alive meanwhile.
        auto open = std::move(*context_menu);
        context_menu.reset();
        if (*response.chosen < open.items.size())
            apply_menu_item(*this, open.target, open.items[*response.chosen]);
        settle();
        if (m_document)
            refresh_composers(*m_document);
        return true;
    }
    // Closing and consuming are separate: an event that closes the menu without being consumed
    // still reaches the other handlers.
    if (response.closed)
        context_menu.reset();
    return response.consumed;
}

// The context menu and then the drag of the floating call see each event before anything else;
// what they leave is sorted by kind.
bool ChatApp::route_event(ui::Event const& event)
{
    if (route_to_context_menu(event))
        return true;
    if (route_floating_drag(event))
        return true;
    auto now = std::chrono::steady_clock::now();
    switch (event.kind) {
    case ui::EventKind::PointerMove: {
        window.pointer = event.position;
        move_swipe(*this, event.position);
        // Must follow the update of window.pointer, which is the position the tooltip search uses.
        update_tooltip(now);
        if (window.renaming)
            rename_input.handle_event(event);
        else if (window.editing_message)
            edit_input.handle_event(event);
        else
            active_composer().handle_event(event);
        // Hover states change with the pointer; redraw.
        return true;
    }
    case ui::EventKind::PointerLeave:
        // A point outside the window stands for no pointer, so the last hovered control does not
        // stay hovered.
        window.pointer = { -1, -1 };
        window.tooltips.on_pointer(std::nullopt, now);
        return true;
    case ui::EventKind::PointerDown: {
        window.pointer = event.position;
        if (event.button == ui::PointerButton::Secondary) {
            window.keyboard_focus.reset();
            // With a popover open, a secondary click outside it dismisses it,
            // as a primary one does, and opens nothing.
            if (window.any_popover_open()) {
                auto target = chat_ui::hit_test(window.hit_regions, event.position);
                if (target && target->kind == HitKind::Dismiss)
                    click(*target);
                return true;
            }
            return open_context_menu_at(*this, event.position);
        }
        if (event.button != ui::PointerButton::Primary)
            return false;
        auto target = chat_ui::hit_test(window.hit_regions, event.position);
        if (!target)
            return false;
        // Only a press that hit something ends keyboard navigation; one on empty space has already
        // returned.
        window.keyboard_focus.reset();
        // A channel row may be the start of a swipe, so the press does not click it. The outcome
        // is left to finish_swipe on release.
        if (target->kind == HitKind::Channel) {
            start_swipe(*this, *target, event.position);
            return true;
        }
        // The click comes first because it makes the right input active; the same press then goes
        // to that input so it can act on the position.
        click(*target);
        if (target->kind == HitKind::FocusMain)
            composer.handle_event(event);
        else if (target->kind == HitKind::FocusThread)
            thread_composer.handle_event(event);
        else if (target->kind == HitKind::FocusEdit)
            edit_input.handle_event(event);
        else if (target->kind == HitKind::FocusRename)
            rename_input.handle_event(event);
        return true;
    }
    case ui::EventKind::PointerUp: {
        // The input gets the release even during a swipe, so a press it has seen does not stay
        // unfinished.
        if (window.renaming)
            rename_input.handle_event(event);
        else if (window.editing_message)
            edit_input.handle_event(event);
        else
            active_composer().handle_event(event);
        if (!window.swipe.active)
            return false;
        finish_swipe(*this, event.position);
        return true;
    }
    case ui::EventKind::Wheel:
        // The sidebar has first refusal; a wheel event it does not take scrolls the messages.
        if (chat_ui::apply_sidebar_wheel(window, event))
            return true;
        chat_ui::apply_wheel(view, event);
        return true;
    case ui::EventKind::KeyDown:
    case ui::EventKind::KeyUp:
    case ui::EventKind::TextInput:
    case ui::EventKind::Compose:
        return handle_key(event);
    case ui::EventKind::Resize:
    case ui::EventKind::ScaleChanged:
        return true;
    case ui::EventKind::FileDrop:
        return share_files(*this, { event.text });
    }
    return false;
}

// The path is a single index into the same list Tab walks, so { 0 } is the first Tab stop. An
// empty, longer or out-of-range path has no bounds.
std::optional<ui::Rect> ChatApp::focusable_bounds(std::span<std::size_t const> path) const
{
    if (path.size() != 1)
        return std::nullopt;
    auto focusable = window.focusable_regions();
    if (path[0] >= focusable.size())
        return std::nullopt;
    return focusable[path[0]]->rect;
}

// Sets the same state as reaching the control by Tab, but does not scroll a sidebar row into view.
// A bad path leaves the focus unchanged.
bool ChatApp::focus_focusable(std::span<std::size_t const> path)
{
    if (path.size() != 1)
        return false;
    auto focusable = window.focusable_regions();
    if (path[0] >= focusable.size())
        return false;
    window.keyboard_focus = path[0];
    auto kind = focusable[path[0]]->target.kind;
    if (kind == HitKind::FocusMain || kind == HitKind::FocusThread) {
        view.thread_composer_active = kind == HitKind::FocusThread;
        apply_keyboard_focus();
    }
    return true;
}

} // namespace core
