// Effects of input on the composers: focus, sending, the emoji button and
// its picker, the attach button and the drafts that typing writes.

#include "src/actions/mentions.h"
#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/core/clock.h"
#include "src/document/ids.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/platform/base/trim.h"

#include <limits>

namespace core {

using chat_ui::HitKind;

// One picker serves both reactions and composers; a set reaction_target decides which. Taking it
// out with the exchange also clears it, so the next choice does not land on the same message.
void choose_emoji(ChatApp& app, chat_ui::HitTarget const& target)
{
    if (app.window.reaction_target) {
        auto message = *std::exchange(app.window.reaction_target, std::nullopt);
        react(app, message, target.id);
    } else {
        insert_emoji(app, target.id);
    }
    app.window.emoji_picker_open = false;
}

// Sets only the flag; active_composer and apply_keyboard_focus read it to pick the input.
void focus_main_composer(ChatApp& app, chat_ui::HitTarget const&)
{
    app.view.thread_composer_active = false;
}

void focus_thread_composer(ChatApp& app, chat_ui::HitTarget const&)
{
    app.view.thread_composer_active = true;
}

// Serves both rename and message edit, because apply_keyboard_focus finds out for itself which one
// is open.
void focus_editor(ChatApp& app, chat_ui::HitTarget const&)
{
    app.apply_keyboard_focus();
}

void send(ChatApp& app, chat_ui::HitTarget const&)
{
    send_from_composer(app);
}

void open_composer_emoji(ChatApp& app, chat_ui::HitTarget const& target)
{
    if (!app.writable())
        return;
    app.window.emoji_picker_open = true;
    // A target left from an earlier reaction would send the chosen emoji to that message instead
    // of the composer.
    app.window.reaction_target.reset();
    app.window.emoji_anchor = target.anchor;
}

void open_attach_picker(ChatApp& app, chat_ui::HitTarget const&)
{
    if (!app.writable())
        return;
    app.context_menu.reset();
    app.window.emoji_picker_open = false;
    app.window.reaction_target.reset();
    app.window.edit_history_target.reset();
    // A listing already under way is reused: the picker opens in its loading state and no second
    // request starts.
    if (app.pending_listing) {
        app.attachment_status = "Loading attachments…";
        app.window.attach_picker_open = true;
        return;
    }
    // One more increment at the maximum would soon wrap to 0 and hand out request numbers again.
    if (app.picker_requests == std::numeric_limits<std::uint64_t>::max()) {
        app.attachment_status = "Attachment picker unavailable: request counter exhausted\n";
        return;
    }
    auto request = app.picker_requests++;
    app.pending_listing = request;
    app.attachment_status = "Loading attachments…";
    // Old entries and the highlight go first, so the keyboard cannot pick a row of the previous
    // listing while the new one loads.
    app.picker_entries.clear();
    app.window.picker_highlight.reset();
    app.window.attach_picker_open = true;
    start_listing(app.listing_slot, app.attach_directory, request);
}

void insert_emoji(ChatApp& app, std::string const& emoji)
{
    if (!app.writable())
        return;
    app.active_composer().insert_at_cursor(emoji);
    // An emoji does not pass through handle_key, which stores drafts after typing, so it is stored
    // here.
    write_draft_if_dirty(app);
}

void write_draft_if_dirty(ChatApp& app)
{
    auto* doc = app.document();
    if (!doc)
        return;
    auto write = [&](ui::TextInput& input, HitKind kind) {
        if (!input.take_dirty())
            return;
        if (app.view.current_channel.empty() || !app.writable())
            return;
        // A failed draft write leaves the typed text in the input; the next
        // key tries again.
        (void)document::set_draft(*doc, app.presence.identity.user_id, app.composer_key(kind), input.text());
    };
    // Both composers are checked each time, each under its own key, whichever is active.
    write(app.composer, HitKind::FocusMain);
    write(app.thread_composer, HitKind::FocusThread);
}

void send_from_composer(ChatApp& app)
{
    auto* doc = app.document();
    auto& view = app.view;
    if (!doc || !app.writable() || view.current_channel.empty())
        return;
    // The same test as in active_composer, made once so that the key, the parent and the cleared
    // input agree.
    bool thread = view.thread_composer_active && view.thread_parent;
    auto key = app.composer_key(thread ? HitKind::FocusThread : HitKind::FocusMain);
    auto const& me = app.presence.identity.user_id;
    // Typing stores the draft as it goes; a key that has not reached the
    // document yet is written first.
    write_draft_if_dirty(app);
    std::string text = document::read_draft(*doc, me, key);
    // Trimming only decides whether there is anything to send: "  hi " goes out with its spaces,
    // while "   " sends nothing.
    if (base::trim_unicode_space(text).empty())
        return;
    chat_actions::SendMessage message;
    message.channel = view.current_channel;
    message.id = document::new_id("m_");
    message.author = me;
    message.ts = now_seconds();
    message.text = text;
    if (thread)
        message.parent = view.thread_parent;
    message.mentions = chat_actions::find_mentions(text, chat_actions::mention_candidates(app.lists.workspace_people));
    app.apply(message);
    (void)document::clear_draft(*doc, me, key);
    (thread ? app.thread_composer : app.composer).set_text("");
    // Only a channel message brings the list back to the newest entry; a thread reply leaves its
    // position alone.
    if (!thread) {
        view.scroll_from_bottom = 0;
        view.stick_to_latest = true;
    }
}

} // namespace core
