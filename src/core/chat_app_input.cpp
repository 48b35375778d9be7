// Input of the chat window: pointer presses resolved against the last
// frame's hit regions, the click dispatch, the wheel, the keyboard rules of
// the composers and inline editor, focus movement and hover tooltips.

#include "src/core/chat_app.h"

#include "src/actions/mentions.h"
#include "src/document/ids.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/platform/base/trim.h"
#include "src/ui/scroll_model.h"

#include <algorithm>
#include <ctime>

namespace core {

using chat_ui::HitKind;

namespace {

// A channel or workspace just opened: show its newest messages, measured afresh.
void show_latest_of_new_list(chat_actions::ViewState& view)
{
    view.scroll_from_bottom = 0;
    view.last_content_height = 0;
    view.stick_to_latest = true;
}

// Messages are dated by the wall clock; a clock before the epoch dates them
// at the reference instant the day labels use.
std::int64_t now_seconds()
{
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    return now < 0 ? 1782477600 : now;
}

bool is_composer_target(HitKind kind)
{
    return kind == HitKind::FocusMain || kind == HitKind::FocusThread || kind == HitKind::FocusEdit;
}

std::string tooltip_text(chat_ui::HitTarget const& target, ChatApp const& app)
{
    switch (target.kind) {
    case HitKind::Inbox:
        return "Inbox";
    case HitKind::CurrentContext: {
        for (auto const& w : app.lists.workspaces) {
            if (w.id == app.context_workspace)
                return w.name;
        }
        return "Workspace";
    }
    case HitKind::AddReaction:
        return "Add reaction";
    case HitKind::Send:
        return "Send message";
    case HitKind::ComposerEmoji:
        return "Emoji";
    case HitKind::Attach:
        return "Attach a file";
    case HitKind::ToggleLeftFlap:
        return "Show channels";
    case HitKind::ToggleRightFlap:
        return "People";
    default:
        return {};
    }
}

// Closes the popover drawn on top (attach picker, emoji picker, edit
// history), the one a click outside or Escape dismisses first.
bool close_top_popover(chat_ui::WindowState& window)
{
    if (window.attach_picker_open) {
        window.attach_picker_open = false;
        return true;
    }
    if (window.emoji_picker_open) {
        window.emoji_picker_open = false;
        window.reaction_target.reset();
        return true;
    }
    if (window.edit_history_target) {
        window.edit_history_target.reset();
        return true;
    }
    return false;
}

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
        return true;
    default:
        return false;
    }
}

} // namespace

std::string ChatApp::composer_key(HitKind composer_kind) const
{
    if (composer_kind == HitKind::FocusThread && view.thread_parent)
        return view.current_channel + "::t::" + *view.thread_parent;
    return view.current_channel;
}

ui::TextInput& ChatApp::active_composer()
{
    return view.thread_composer_active && view.thread_parent ? thread_composer : composer;
}

void ChatApp::apply_queued_composer_text()
{
    if (!queued_composer_text)
        return;
    composer.set_text(*queued_composer_text);
    composer.set_cursor_pos(composer.text().size());
    queued_composer_text.reset();
}

void ChatApp::apply_keyboard_focus()
{
    bool renaming = window.renaming.has_value();
    rename_input.set_focus(renaming ? ui::Focus::Focused : ui::Focus::Unfocused);
    bool editing = window.editing_message.has_value() || renaming;
    edit_input.set_focus(editing && !renaming ? ui::Focus::Focused : ui::Focus::Unfocused);
    composer.set_focus(!editing && !view.thread_composer_active ? ui::Focus::Focused : ui::Focus::Unfocused);
    thread_composer.set_focus(
        !editing && view.thread_composer_active && view.thread_parent ? ui::Focus::Focused : ui::Focus::Unfocused);
}

void ChatApp::write_draft_if_dirty()
{
    if (!m_document)
        return;
    auto write = [&](ui::TextInput& input, HitKind kind) {
        if (!input.take_dirty())
            return;
        if (view.current_channel.empty() || !writable())
            return;
        // A failed draft write leaves the typed text in the input; the next
        // key tries again.
        (void)document::set_draft(*m_document, presence.identity.user_id, composer_key(kind), input.text());
    };
    write(composer, HitKind::FocusMain);
    write(thread_composer, HitKind::FocusThread);
}

void ChatApp::open_channel(std::string const& id)
{
    auto const* channel = lists.find_channel(id);
    if (!channel)
        return;
    view.inbox_open = false;
    view.current_channel = id;
    close_thread();
    show_latest_of_new_list(view);
    window.editing_message.reset();
    if (window.modes.narrow)
        window.left.override_open = false;
    if (!m_document)
        return;
    refresh_view(*m_document);
    advance_read_marker(*m_document);
}

void ChatApp::close_thread()
{
    view.thread_parent.reset();
    view.thread_composer_active = false;
}

void ChatApp::react(std::string const& msg, std::string const& emoji)
{
    if (!m_document || !writable())
        return;
    auto const& me = presence.identity.user_id;
    for (auto const& m : lists.current_messages) {
        if (m.id != msg)
            continue;
        bool mine = false;
        for (auto const& group : m.reactions) {
            if (group.emoji == emoji)
                mine = std::find(group.users.begin(), group.users.end(), me) != group.users.end();
        }
        if (mine)
            dispatch(*m_document, chat_actions::RemoveReaction { view.current_channel, msg, emoji, me });
        else
            dispatch(*m_document, chat_actions::AddReaction { view.current_channel, msg, emoji, me });
        return;
    }
}

void ChatApp::insert_emoji(std::string const& emoji)
{
    if (!writable())
        return;
    auto& input = active_composer();
    input.insert_at_cursor(emoji);
    write_draft_if_dirty();
}

void ChatApp::send_from_composer()
{
    if (!m_document || !writable() || view.current_channel.empty())
        return;
    bool thread = view.thread_composer_active && view.thread_parent;
    auto kind = thread ? HitKind::FocusThread : HitKind::FocusMain;
    auto key = composer_key(kind);
    // Typing stores the draft as it goes; a key that has not reached the
    // document yet is written first.
    write_draft_if_dirty();
    std::string text = document::read_draft(*m_document, presence.identity.user_id, key);
    if (base::trim_unicode_space(text).empty())
        return;
    chat_actions::SendMessage send;
    send.channel = view.current_channel;
    send.id = document::new_id("m_");
    send.author = presence.identity.user_id;
    send.ts = now_seconds();
    send.text = text;
    if (thread)
        send.parent = view.thread_parent;
    send.mentions = chat_actions::find_mentions(text, chat_actions::mention_candidates(lists.workspace_people));
    dispatch(*m_document, send);
    (void)document::clear_draft(*m_document, presence.identity.user_id, key);
    (thread ? thread_composer : composer).set_text("");
    if (!thread) {
        view.scroll_from_bottom = 0;
        view.stick_to_latest = true;
    }
    refresh_view(*m_document);
}

void ChatApp::start_editing_newest(HitKind composer_kind)
{
    auto const& me = presence.identity.user_id;
    for (auto it = lists.current_messages.rbegin(); it != lists.current_messages.rend(); ++it) {
        bool in_scope = composer_kind == HitKind::FocusThread ? it->parent == view.thread_parent : !it->parent;
        if (!in_scope || it->author != me)
            continue;
        window.editing_message = it->id;
        edit_input.set_text(it->text);
        edit_input.set_cursor_pos(it->text.size());
        apply_keyboard_focus();
        return;
    }
}

void ChatApp::finish_edit(bool save)
{
    if (!window.editing_message)
        return;
    std::string id = *window.editing_message;
    std::string text = edit_input.text();
    window.editing_message.reset();
    edit_input.set_text("");
    apply_keyboard_focus();
    if (!save || !m_document || !writable())
        return;
    if (base::trim_unicode_space(text).empty())
        return;
    dispatch(*m_document, chat_actions::EditMessage { view.current_channel, id, text, now_seconds() });
    refresh_view(*m_document);
}

void ChatApp::start_rename(chat_ui::RenameKind kind, std::string const& id)
{
    if (m_document)
        refresh_view(*m_document);
    std::string name;
    if (kind == chat_ui::RenameKind::Channel) {
        if (auto const* channel = lists.find_channel(id))
            name = channel->name;
    } else {
        for (auto const& category : lists.categories) {
            if (category.id == id)
                name = category.name;
        }
    }
    window.renaming = chat_ui::RenameTarget { kind, id };
    window.editing_message.reset();
    // The editor sits in a 16-px slot of the sidebar.
    rename_input.set_text_size(13);
    rename_input.set_text(name);
    rename_input.set_cursor_pos(name.size());
    apply_keyboard_focus();
}

void ChatApp::finish_rename(bool save)
{
    if (!window.renaming)
        return;
    auto target = *std::exchange(window.renaming, std::nullopt);
    std::string name(base::trim_unicode_space(rename_input.text()));
    rename_input.set_text("");
    apply_keyboard_focus();
    if (!save || name.empty() || !m_document || !writable())
        return;
    if (target.kind == chat_ui::RenameKind::Channel)
        dispatch(*m_document, chat_actions::RenameChannel { target.id, name });
    else
        dispatch(*m_document, chat_actions::RenameCategory { target.id, name });
    refresh_view(*m_document);
}

void ChatApp::click(chat_ui::HitTarget const& target)
{
    view.revealed_message.reset();
    view.reveal_pending = false;
    view.revealed_person.reset();
    bool can_write = writable() && m_document;
    switch (target.kind) {
    case HitKind::Inbox:
        view.inbox_open = true;
        close_thread();
        break;
    case HitKind::CurrentContext:
        view.inbox_open = false;
        if (view.current_workspace != context_workspace) {
            view.current_workspace = context_workspace;
            close_thread();
            show_latest_of_new_list(view);
            view.current_channel.clear();
            if (m_document)
                refresh_view(*m_document);
        }
        break;
    case HitKind::Channel: {
        auto const* channel = lists.find_channel(target.id);
        if (channel && channel->kind == document::ChannelKind::Voice)
            break; // calls join through the call feature
        open_channel(target.id);
        break;
    }
    case HitKind::VoiceChannel:
        // Joining a call belongs to the call feature.
        break;
    case HitKind::CategoryToggle:
        if (can_write) {
            for (auto const& cat : lists.categories) {
                if (cat.id == target.id)
                    dispatch(*m_document, chat_actions::SetCategoryCollapsed { cat.id, !cat.collapsed });
            }
        }
        break;
    case HitKind::AddChannel:
        if (can_write) {
            auto id = document::new_id("c_");
            dispatch(*m_document,
                chat_actions::CreateChannel { target.id, target.extra, id, "new-channel", document::ChannelKind::Text });
            start_rename(chat_ui::RenameKind::Channel, id);
        }
        break;
    case HitKind::AddCategory:
        if (can_write) {
            auto id = document::new_id("cat_");
            dispatch(*m_document, chat_actions::CreateCategory { target.id, id, "New Category" });
            start_rename(chat_ui::RenameKind::Category, id);
        }
        break;
    case HitKind::Reaction:
        react(target.id, target.extra);
        break;
    case HitKind::AddReaction:
        window.emoji_picker_open = true;
        window.reaction_target = target.id;
        window.emoji_anchor = target.anchor;
        break;
    case HitKind::OpenThread:
        if (view.thread_parent == target.id) {
            close_thread();
        } else {
            view.thread_parent = target.id;
            view.thread_composer_active = true;
            view.right_flap_override_open = true;
        }
        break;
    case HitKind::EditHistory:
        window.edit_history_target = target.id;
        window.edit_history_anchor = target.anchor;
        break;
    case HitKind::EditSave:
        finish_edit(true);
        break;
    case HitKind::EditCancel:
        finish_edit(false);
        break;
    case HitKind::EmojiChoice:
        if (window.reaction_target) {
            auto msg = *std::exchange(window.reaction_target, std::nullopt);
            react(msg, target.id);
        } else {
            insert_emoji(target.id);
        }
        window.emoji_picker_open = false;
        break;
    case HitKind::FocusMain:
        view.thread_composer_active = false;
        break;
    case HitKind::FocusThread:
        view.thread_composer_active = true;
        break;
    case HitKind::Send:
        send_from_composer();
        break;
    case HitKind::JumpToLatest:
        view.scroll_from_bottom = 0;
        view.stick_to_latest = true;
        break;
    case HitKind::ComposerEmoji:
        if (writable()) {
            window.emoji_picker_open = true;
            window.reaction_target.reset();
            window.emoji_anchor = target.anchor;
        }
        break;
    case HitKind::Attach:
        if (writable()) {
            window.emoji_picker_open = false;
            window.edit_history_target.reset();
            window.attach_picker_open = true;
        }
        break;
    case HitKind::CloseThread:
        close_thread();
        break;
    case HitKind::ToggleLeftFlap:
        window.left.override_open = !window.left.is_open(window.modes.narrow);
        break;
    case HitKind::ToggleRightFlap: {
        bool open = view.right_flap_override_open.value_or(window.right.default_open && !window.modes.compact);
        view.right_flap_override_open = !open;
        break;
    }
    case HitKind::Dismiss:
        if (close_top_popover(window))
            break;
        if (window.modes.narrow && window.left.override_open == true)
            window.left.override_open = false;
        else if (window.modes.compact && view.right_flap_override_open == true)
            view.right_flap_override_open = false;
        break;
    case HitKind::FocusRename:
    case HitKind::FocusEdit:
        apply_keyboard_focus();
        break;
    case HitKind::MessageMenu:
    case HitKind::AttachPick:
    case HitKind::StartCall:
    case HitKind::CallDragHandle:
    case HitKind::CallParticipantsToggle:
    case HitKind::CallMute:
    case HitKind::CallDeafen:
    case HitKind::CallAudioOnly:
    case HitKind::CallShareScreen:
    case HitKind::CallExpand:
    case HitKind::CallLeave:
        // Menus, attachments and calls handle these once they exist.
        break;
    }
    if (m_document)
        refresh_composers(*m_document);
}

void ChatApp::update_tooltip(ui::Instant now)
{
    std::optional<ui::TooltipRequest> request;
    bool inside_any = false;
    for (auto const& region : window.hit_regions) {
        if (!region.rect.contains(window.pointer))
            continue;
        inside_any = true;
        if (has_tooltip(region.target.kind))
            request = ui::TooltipRequest { region.rect, tooltip_text(region.target, *this) };
    }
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
    double page = std::max(window.list_rect.height() - 44, 44.0);
    bool plain = event.modifiers.none();
    switch (event.key) {
    case ui::Key::PageUp:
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

bool ChatApp::handle_key(ui::Event const& event)
{
    bool is_down = event.kind == ui::EventKind::KeyDown;
    // An open inline editor (rename, then message edit) takes every key:
    // Esc cancels it, a submit saves it.
    auto route_to_editor = [&](ui::TextInput& input, auto finish) {
        if (is_down && event.key == ui::Key::Escape) {
            (this->*finish)(false);
            return true;
        }
        bool used = input.handle_event(event);
        if (input.take_submitted())
            (this->*finish)(true);
        return used;
    };
    if (window.renaming)
        return route_to_editor(rename_input, &ChatApp::finish_rename);
    if (window.editing_message)
        return route_to_editor(edit_input, &ChatApp::finish_edit);
    if (is_down && event.key == ui::Key::Escape) {
        if (!close_top_popover(window)) {
            if (!view.thread_parent)
                return false;
            close_thread();
        }
        apply_keyboard_focus();
        return true;
    }
    if (is_down && event.key == ui::Key::Tab) {
        auto count = window.focusable_regions().size();
        if (count == 0)
            return false;
        if (!window.keyboard_focus || *window.keyboard_focus >= count)
            window.keyboard_focus = event.modifiers.shift ? count - 1 : 0;
        else if (event.modifiers.shift)
            window.keyboard_focus = (*window.keyboard_focus + count - 1) % count;
        else
            window.keyboard_focus = (*window.keyboard_focus + 1) % count;
        auto kind = window.focusable_regions()[*window.keyboard_focus]->target.kind;
        if (kind == HitKind::FocusMain || kind == HitKind::FocusThread) {
            view.thread_composer_active = kind == HitKind::FocusThread;
            apply_keyboard_focus();
        }
        return true;
    }
    if (is_down && scroll_by_key(event))
        return true;
    if (is_down && window.keyboard_focus && (event.key == ui::Key::Enter || event.key == ui::Key::Space)) {
        auto focusable = window.focusable_regions();
        if (*window.keyboard_focus < focusable.size() && !is_composer_target(focusable[*window.keyboard_focus]->target.kind)) {
            auto target = focusable[*window.keyboard_focus]->target;
            click(target);
            return true;
        }
    }
    if (!writable() || window.any_popover_open())
        return false;
    auto& input = active_composer();
    auto kind = &input == &thread_composer ? HitKind::FocusThread : HitKind::FocusMain;
    if (is_down && event.key == ui::Key::Up && input.text().empty() && event.modifiers.none()) {
        window.keyboard_focus.reset();
        start_editing_newest(kind);
        return true;
    }
    if (is_down && event.key != ui::Key::Tab && event.key != ui::Key::Escape)
        window.keyboard_focus.reset();
    bool used = input.handle_event(event);
    write_draft_if_dirty();
    if (input.take_submitted())
        send_from_composer();
    return used;
}

bool ChatApp::handle_event(ui::Event const& event)
{
    auto now = std::chrono::steady_clock::now();
    switch (event.kind) {
    case ui::EventKind::PointerMove: {
        window.pointer = event.position;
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
        window.pointer = { -1, -1 };
        window.tooltips.on_pointer(std::nullopt, now);
        return true;
    case ui::EventKind::PointerDown: {
        window.pointer = event.position;
        if (event.button != ui::PointerButton::Primary)
            return false; // context menus open with the menus feature
        auto target = chat_ui::hit_test(window.hit_regions, event.position);
        if (!target)
            return false;
        window.keyboard_focus.reset();
        if (target->kind == HitKind::Channel) {
            m_pressed_channel = target;
            return true;
        }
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
        if (window.renaming)
            rename_input.handle_event(event);
        else if (window.editing_message)
            edit_input.handle_event(event);
        else
            active_composer().handle_event(event);
        auto pressed = std::exchange(m_pressed_channel, std::nullopt);
        if (!pressed)
            return false;
        auto target = chat_ui::hit_test(window.hit_regions, event.position);
        if (target && *target == *pressed)
            click(*target);
        return true;
    }
    case ui::EventKind::Wheel:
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
    }
    return false;
}

std::optional<ui::Rect> ChatApp::focusable_bounds(std::span<std::size_t const> path) const
{
    if (path.size() != 1)
        return std::nullopt;
    auto focusable = window.focusable_regions();
    if (path[0] >= focusable.size())
        return std::nullopt;
    return focusable[path[0]]->rect;
}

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
