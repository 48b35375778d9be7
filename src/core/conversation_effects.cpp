// Effects of input on the conversation: reaction chips and the reaction
// picker, threads, the edit-history marker, editing a message in place and
// the jump to the newest message.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/core/clock.h"
#include "src/platform/base/trim.h"

#include <algorithm>

namespace core {

// Turns input on messages into either local view and window state or document actions sent through
// app.apply. Only reactions and saved edits take the second path, and both check writable() first.
// An edit runs from start_edit, which loads the message into edit_input, to finish_edit, which the
// save and cancel handlers share.
void toggle_reaction(ChatApp& app, chat_ui::HitTarget const& target)
{
    react(app, target.id, target.extra);
}

void react(ChatApp& app, std::string const& message, std::string const& emoji)
{
    if (!app.writable())
        return;
    auto const& me = app.presence.identity.user_id;
    for (auto const& m : app.lists.current_messages) {
        if (m.id != message)
            continue;
        // Stays false when no group exists for this emoji yet, so a first reaction is sent as
        // AddReaction; a user already listed in the group gets RemoveReaction.
        bool mine = false;
        for (auto const& group : m.reactions) {
            if (group.emoji == emoji)
                mine = std::find(group.users.begin(), group.users.end(), me) != group.users.end();
        }
        auto const& channel = app.view.current_channel;
        if (mine)
            app.apply(chat_actions::RemoveReaction { channel, message, emoji, me });
        else
            app.apply(chat_actions::AddReaction { channel, message, emoji, me });
        return;
    }
}

void open_reaction_picker(ChatApp& app, chat_ui::HitTarget const& target)
{
    app.window.emoji_picker_open = true;
    app.window.reaction_target = target.id;
    app.window.emoji_anchor = target.anchor;
}

void toggle_thread(ChatApp& app, chat_ui::HitTarget const& target)
{
    // Choosing the parent of the open thread again closes it.
    if (app.view.thread_parent == target.id) {
        close_thread(app);
        return;
    }
    app.view.thread_parent = target.id;
    app.view.thread_composer_active = true;
    app.window.right.override_open = true;
}

void show_edit_history(ChatApp& app, chat_ui::HitTarget const& target)
{
    app.window.edit_history_target = target.id;
    app.window.edit_history_anchor = target.anchor;
}

void save_edit(ChatApp& app, chat_ui::HitTarget const&)
{
    finish_edit(app, true);
}

void cancel_edit(ChatApp& app, chat_ui::HitTarget const&)
{
    finish_edit(app, false);
}

void jump_to_latest(ChatApp& app, chat_ui::HitTarget const&)
{
    app.view.scroll_from_bottom = 0;
    app.view.stick_to_latest = true;
}

void start_editing_newest(ChatApp& app, chat_ui::HitKind composer)
{
    auto const& me = app.presence.identity.user_id;
    auto const& messages = app.lists.current_messages;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        // The thread composer considers only replies to the open thread's parent, any other
        // composer only messages without a parent.
        bool in_scope = composer == chat_ui::HitKind::FocusThread ? it->parent == app.view.thread_parent : !it->parent;
        if (!in_scope || it->author != me)
            continue;
        start_edit(app, it->id);
        return;
    }
}

void start_edit(ChatApp& app, std::string const& id)
{
    // An id not found returns before any state changes, so an edit already under way survives.
    auto const* message = app.lists.find_message(id);
    if (!message)
        return;
    app.window.renaming.reset();
    app.window.editing_message = id;
    app.edit_input.set_text(message->text);
    app.edit_input.set_cursor_pos(message->text.size());
    app.apply_keyboard_focus();
}

void finish_edit(ChatApp& app, bool save)
{
    if (!app.window.editing_message)
        return;
    // The target is cleared before focus is applied again, so focus is worked out with no edit
    // active; the id and text are copied out first.
    std::string id = *std::exchange(app.window.editing_message, std::nullopt);
    std::string text = app.edit_input.text();
    app.edit_input.set_text("");
    app.apply_keyboard_focus();
    // The editor is already closed here, so a cancelled, read-only or blank edit leaves the
    // message as it was.
    if (!save || !app.writable())
        return;
    if (base::trim_unicode_space(text).empty())
        return;
    // Trimming served only the blank test: " hi " is sent with its spaces.
    app.apply(chat_actions::EditMessage { app.view.current_channel, id, text, now_seconds() });
}

} // namespace core
