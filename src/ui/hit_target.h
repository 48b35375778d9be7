#pragma once

// What a click lands on: every view registers the rectangles of its
// clickable elements while it draws, and input resolves against the list of
// the previous frame.

#include "src/platform/ui/geometry.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chat_ui {

// The order is fixed: the number of a target is its position here.
enum class HitKind : std::uint8_t {
    Inbox,
    CurrentContext,
    Channel,
    VoiceChannel,
    CategoryToggle,
    AddChannel,
    AddCategory,
    FocusRename,
    Reaction,
    AddReaction,
    OpenThread,
    EditHistory,
    MessageMenu,
    EditSave,
    EditCancel,
    FocusEdit,
    EmojiChoice,
    FocusMain,
    FocusThread,
    Send,
    JumpToLatest,
    ComposerEmoji,
    Attach,
    AttachPick,
    StartCall,
    CloseThread,
    CallDragHandle,
    CallParticipantsToggle,
    CallMute,
    CallDeafen,
    CallAudioOnly,
    CallShareScreen,
    CallExpand,
    CallLeave,
    ToggleLeftFlap,
    ToggleRightFlap,
    Dismiss,
};

inline constexpr std::size_t hit_kind_count = 37;

std::string_view hit_kind_name(HitKind kind);

// A target with the data its kind carries: `id` is the channel, category,
// workspace, message or file path; `extra` the category of AddChannel or the
// emoji of Reaction and EmojiChoice; `anchor` where a popover hangs from.
struct HitTarget {
    HitKind kind = HitKind::Dismiss;
    std::string id;
    std::string extra;
    ui::Point anchor;

    bool operator==(HitTarget const& o) const
    {
        return kind == o.kind && id == o.id && extra == o.extra && anchor.x == o.anchor.x && anchor.y == o.anchor.y;
    }
};

// Starts with the variant name, then the data that is set.
std::string debug_text(HitTarget const& target);

struct HitRegion {
    ui::Rect rect;
    HitTarget target;
};

// The last registered region containing `point` wins: popovers and scrims
// are registered after what lies beneath them.
std::optional<HitTarget> hit_test(std::span<HitRegion const> regions, ui::Point point);

// Targets that take keyboard focus (Tab order = registration order).
bool is_focusable(HitKind kind);

} // namespace chat_ui
