#pragma once

// A running call as it travels to another surface of the application: its
// workspace and voice channel, which media it carries and how they are set.
// Its JSON form is an object with exactly "workspace_id", "channel_id",
// "media" {"microphone", "camera", "screen_share", "share_audio"} and
// "controls" {"microphone_muted", "camera_muted", "screen_share_paused",
// "share_audio_muted"}.

#include "src/calls/call_state.h"
#include "src/platform/ui/realtime_continuity.h"

#include <optional>
#include <string>
#include <string_view>

namespace calls {

inline constexpr std::string_view continuity_app_key = "vuma.chat";
inline constexpr std::string_view continuity_app_id = "so.vuma.chat";

struct ChatCallContinuation {
    std::string workspace_id;
    std::string channel_id;
    ui::realtime_continuity::RealtimeMediaFacets media;
    ui::realtime_continuity::RealtimeControlIntent controls;
    bool operator==(ChatCallContinuation const&) const = default;
};

// Ids of 1 to 256 characters of ASCII letters, digits and "-.:_", a
// microphone, and no shared audio: nothing else can be restored.
bool is_valid(ChatCallContinuation const& continuation);

// The call as the local state has it: microphone on, camera unless audio
// only, the screen while sharing, never shared audio.
ChatCallContinuation continuation_of(CallState const& state, std::string workspace_id);

std::string to_json(ChatCallContinuation const& continuation);
// Nothing for text that is not such an object (a missing or mistyped field,
// an extra one); validity is is_valid's to judge.
std::optional<ChatCallContinuation> continuation_from_json(std::string_view text);

} // namespace calls
