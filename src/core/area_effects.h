#pragma once

// What input does, by area of the window. The click table (click_table.cpp)
// maps every hit kind to one of these effects; the keyboard reaches the same
// functions. An effect changes the document only through `ChatApp::apply`
// and leaves rebuilding the lists to `ChatApp::settle`, which runs once when
// the input has been handled.

#include "src/ui/context_menus.h"
#include "src/ui/hit_target.h"
#include "src/ui/window_state.h"

#include <optional>
#include <string>

namespace crdt {
class Document;
}

namespace core {

class ChatApp;

// What a click on one kind of target does.
using ClickEffect = void (*)(ChatApp& app, chat_ui::HitTarget const& target);

// The effect of a click on `kind`; null for kinds a click does nothing on.
ClickEffect click_effect(chat_ui::HitKind kind);

// ---- sidebar (sidebar_effects.cpp): the rail, channels, categories, the
// inline rename editor and the left flap
void open_inbox(ChatApp& app, chat_ui::HitTarget const& target);
void open_context_workspace(ChatApp& app, chat_ui::HitTarget const& target);
void click_channel(ChatApp& app, chat_ui::HitTarget const& target);
void toggle_category(ChatApp& app, chat_ui::HitTarget const& target);
void add_channel(ChatApp& app, chat_ui::HitTarget const& target);
void add_category(ChatApp& app, chat_ui::HitTarget const& target);
void toggle_left_flap(ChatApp& app, chat_ui::HitTarget const& target);
// Opens a text channel from its newest message and marks it read.
void open_channel(ChatApp& app, std::string const& id);
void start_rename(ChatApp& app, chat_ui::RenameKind kind, std::string const& id);
void finish_rename(ChatApp& app, bool save);

// ---- conversation (conversation_effects.cpp): reactions, threads, editing
// in place and the message list
void toggle_reaction(ChatApp& app, chat_ui::HitTarget const& target);
void open_reaction_picker(ChatApp& app, chat_ui::HitTarget const& target);
void toggle_thread(ChatApp& app, chat_ui::HitTarget const& target);
void show_edit_history(ChatApp& app, chat_ui::HitTarget const& target);
void save_edit(ChatApp& app, chat_ui::HitTarget const& target);
void cancel_edit(ChatApp& app, chat_ui::HitTarget const& target);
void jump_to_latest(ChatApp& app, chat_ui::HitTarget const& target);
// Adds the local user's reaction, or takes it back when it is there.
void react(ChatApp& app, std::string const& message, std::string const& emoji);
// Opens the local user's newest message in the composer's scope for editing.
void start_editing_newest(ChatApp& app, chat_ui::HitKind composer);
// Opens one of the current channel's messages for editing in place.
void start_edit(ChatApp& app, std::string const& id);
void finish_edit(ChatApp& app, bool save);

// ---- composer (composer_effects.cpp): focus, sending, emoji, attaching
// and drafts
void choose_emoji(ChatApp& app, chat_ui::HitTarget const& target);
void focus_main_composer(ChatApp& app, chat_ui::HitTarget const& target);
void focus_thread_composer(ChatApp& app, chat_ui::HitTarget const& target);
void focus_editor(ChatApp& app, chat_ui::HitTarget const& target);
void send(ChatApp& app, chat_ui::HitTarget const& target);
void open_composer_emoji(ChatApp& app, chat_ui::HitTarget const& target);
void open_attach_picker(ChatApp& app, chat_ui::HitTarget const& target);
void pick_attachment(ChatApp& app, chat_ui::HitTarget const& target);
// Shares files dropped on the window or pasted, one after another, into the
// current channel. False when nothing could be shared there.
bool share_files(ChatApp& app, std::vector<std::string> const& paths);
// Shares a picture pasted from the clipboard (PNG bytes) into the current
// channel, as "Pasted image.png".
bool share_pasted_image(ChatApp& app, std::vector<std::uint8_t> const& png);
// The local paths of clipboard text that is a list of file URIs (what file
// managers copy); nothing for any other text.
std::optional<std::vector<std::string>> file_uris(std::string_view text);
void send_from_composer(ChatApp& app);
void insert_emoji(ChatApp& app, std::string const& emoji);
// Writes what was typed since the last write into the local user's draft.
void write_draft_if_dirty(ChatApp& app);

// ---- side panels and overlays (side_panel_effects.cpp): the thread panel,
// the right flap, popovers and scrims
void close_thread_panel(ChatApp& app, chat_ui::HitTarget const& target);
void toggle_right_flap(ChatApp& app, chat_ui::HitTarget const& target);
void dismiss(ChatApp& app, chat_ui::HitTarget const& target);
void close_thread(ChatApp& app);
// Closes the popover drawn on top (attach picker, emoji picker, edit
// history), the one a click outside or Escape dismisses first.
bool close_top_popover(chat_ui::WindowState& window);
void close_popovers(chat_ui::WindowState& window);

// ---- the call (call_effects.cpp): joining, leaving, the toggles and the
// peers' endpoints
void join_call(ChatApp& app, std::string const& channel);
void leave_call(ChatApp& app);
// Sends the local toggles as the participant's state; only in a call.
void publish_call_state(ChatApp& app);
void toggle_mute(ChatApp& app);
void toggle_deafen(ChatApp& app);
void toggle_audio_only(ChatApp& app);
void toggle_expanded(ChatApp& app);
void toggle_participants(ChatApp& app);
// Stops presenting, or asks the desktop for a screen to present; the answer
// comes through the pump. A second press while the desktop asks withdraws
// the request.
void toggle_screen_share(ChatApp& app);
void call_share_screen(ChatApp& app, chat_ui::HitTarget const& target);
// Reads the call's participants and dials every other one's ticket; the
// transport ignores tickets it knows, so this runs on every pump.
void connect_call_peers(ChatApp& app, crdt::Document const& doc);
void click_voice_channel(ChatApp& app, chat_ui::HitTarget const& target);
void start_call(ChatApp& app, chat_ui::HitTarget const& target);
void call_mute(ChatApp& app, chat_ui::HitTarget const& target);
void call_deafen(ChatApp& app, chat_ui::HitTarget const& target);
void call_audio_only(ChatApp& app, chat_ui::HitTarget const& target);
void call_expand(ChatApp& app, chat_ui::HitTarget const& target);
void call_leave(ChatApp& app, chat_ui::HitTarget const& target);
void call_participants_toggle(ChatApp& app, chat_ui::HitTarget const& target);

// ---- context menus and the swipe on channel rows (menu_effects.cpp)
// The menu a secondary click at `point` opens, if any.
std::optional<chat_ui::MenuTarget> menu_target_at(ChatApp const& app, ui::Point point);
void open_context_menu(ChatApp& app, chat_ui::MenuTarget target, ui::Point point);
// False when nothing there has a menu.
bool open_context_menu_at(ChatApp& app, ui::Point point);
// The menu of the keyboard-focused element, hanging under it with its first
// item highlighted; false when nothing focused has a menu.
bool open_context_menu_for_focus(ChatApp& app);
// Does nothing for a read-only workspace or an item the target does not
// offer.
void apply_menu_item(ChatApp& app, chat_ui::MenuTarget const& target, chat_ui::MenuItemCode item);
void start_swipe(ChatApp& app, chat_ui::HitTarget const& row, ui::Point at);
void move_swipe(ChatApp& app, ui::Point at);
// Deletes the channel after a long enough drag, opens it after a press
// that hardly moved, and otherwise lets the row spring back.
void finish_swipe(ChatApp& app, ui::Point at);

} // namespace core
