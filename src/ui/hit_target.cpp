/*
 * Turns a pointer position into the target of the region drawn there, and gives targets a
 * printable form and a keyboard focus rule. Names are looked up by the enum's numeric value, so
 * the name table, the enum and the count have to change together.
 */
#include "src/ui/hit_target.h"

#include <array>

namespace chat_ui {

namespace {

// Too many names for the count fail to compile, but too few leave the last kinds with empty names.
constexpr std::array<std::string_view, hit_kind_count> names { "Inbox", "CurrentContext", "Channel", "VoiceChannel",
    "CategoryToggle", "AddChannel", "AddCategory", "FocusRename", "Reaction", "AddReaction", "OpenThread",
    "EditHistory", "MessageMenu", "EditSave", "EditCancel", "FocusEdit", "EmojiChoice", "FocusMain", "FocusThread",
    "Send", "JumpToLatest", "ComposerEmoji", "Attach", "AttachPick", "StartCall", "CloseThread", "CallDragHandle",
    "CallParticipantsToggle", "CallMute", "CallDeafen", "CallAudioOnly", "CallShareScreen", "CallExpand", "CallLeave",
    "ToggleLeftFlap", "ToggleRightFlap", "Dismiss" };

} // namespace

std::string_view hit_kind_name(HitKind kind)
{
    return names[static_cast<std::size_t>(kind)];
}

std::string debug_text(HitTarget const& target)
{
    std::string text(hit_kind_name(target.kind));
    if (!target.id.empty())
        text += " " + target.id;
    if (!target.extra.empty())
        text += " " + target.extra;
    return text;
}

std::optional<HitTarget> hit_test(std::span<HitRegion const> regions, ui::Point point)
{
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        if (it->rect.contains(point))
            return it->target;
    }
    return std::nullopt;
}

bool is_focusable(HitKind kind)
{
    switch (kind) {
    case HitKind::MessageMenu:
    case HitKind::Dismiss:
    case HitKind::CallDragHandle:
        return false;
    // A newly added kind takes keyboard focus unless it is listed above.
    default:
        return true;
    }
}

} // namespace chat_ui
