// The click dispatch: one table from hit kind to effect. A kind with no
// entry does nothing when clicked.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

#include <array>
#include <utility>

namespace core {

namespace {

using chat_ui::HitKind;

// The order of the rows has no effect, but a kind listed twice would keep only its later effect.
constexpr std::pair<HitKind, ClickEffect> click_entries[] = {
    // sidebar
    { HitKind::Inbox, open_inbox },
    { HitKind::CurrentContext, open_context_workspace },
    { HitKind::Channel, click_channel },
    { HitKind::VoiceChannel, click_voice_channel },
    { HitKind::CategoryToggle, toggle_category },
    { HitKind::AddChannel, add_channel },
    { HitKind::AddCategory, add_category },
    { HitKind::FocusRename, focus_editor },
    { HitKind::ToggleLeftFlap, toggle_left_flap },
    // conversation
    { HitKind::Reaction, toggle_reaction },
    { HitKind::AddReaction, open_reaction_picker },
    { HitKind::OpenThread, toggle_thread },
    { HitKind::EditHistory, show_edit_history },
    { HitKind::EditSave, save_edit },
    { HitKind::EditCancel, cancel_edit },
    { HitKind::FocusEdit, focus_editor },
    { HitKind::JumpToLatest, jump_to_latest },
    // composer
    { HitKind::EmojiChoice, choose_emoji },
    { HitKind::FocusMain, focus_main_composer },
    { HitKind::FocusThread, focus_thread_composer },
    { HitKind::Send, send },
    { HitKind::ComposerEmoji, open_composer_emoji },
    { HitKind::Attach, open_attach_picker },
    { HitKind::AttachPick, pick_attachment },
    // the call
    { HitKind::StartCall, start_call },
    { HitKind::CallParticipantsToggle, call_participants_toggle },
    { HitKind::CallMute, call_mute },
    { HitKind::CallDeafen, call_deafen },
    { HitKind::CallAudioOnly, call_audio_only },
    { HitKind::CallShareScreen, call_share_screen },
    { HitKind::CallExpand, call_expand },
    { HitKind::CallLeave, call_leave },
    // side panels and overlays
    { HitKind::CloseThread, close_thread_panel },
    { HitKind::ToggleRightFlap, toggle_right_flap },
    { HitKind::Dismiss, dismiss },
};

// Turns the list into an array indexed by the kind's numeric value. Kinds without a row keep the
// null pointer from the empty initializer. As this runs at compile time, a row whose value is not
// below hit_kind_count stops the build.
constexpr std::array<ClickEffect, chat_ui::hit_kind_count> build_table()
{
    std::array<ClickEffect, chat_ui::hit_kind_count> table {};
    for (auto const& [kind, effect] : click_entries)
        table[static_cast<std::size_t>(kind)] = effect;
    return table;
}

constexpr auto click_table = build_table();

} // namespace

// Returns null for a kind without an effect and for a value outside the table, so callers must
// test the result.
ClickEffect click_effect(HitKind kind)
{
    auto index = static_cast<std::size_t>(kind);
    return index < click_table.size() ? click_table[index] : nullptr;
}

// Runs one click, whether from the pointer or the keyboard. The cleanup happens even for a kind
// that has no effect.
void ChatApp::click(chat_ui::HitTarget const& target)
{
    // Any click ends the highlight of what an operation revealed.
    view.revealed_message.reset();
    view.reveal_pending = false;
    view.revealed_person.reset();
    // Cleared before the effect runs; clearing afterwards would also remove a menu that the effect
    // had just opened.
    context_menu.reset();
    if (auto effect = click_effect(target.kind))
        effect(*this, target);
    settle();
    // Comes after settling, so the composers are refreshed from the state the click finally left.
    if (m_document)
        refresh_composers(*m_document);
}

} // namespace core
