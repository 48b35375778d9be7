#pragma once

// The call as the window shows it: the stage that fills the conversation
// area (tiles, a featured screen, the participants and the controls), and
// the floating call window that stands in for it while it is collapsed.

#include "src/calls/call_state.h"
#include "src/platform/ui/image.h"
#include "src/ui/message_rules.h"
#include "src/ui/view_frame.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace chat_ui {

// One participant's tile.
struct CallTile {
    std::string user;
    bool local = false;
    bool talking = false;
    bool muted = false;
    bool audio_only = false;
    bool sharing = false;
    bool operator==(CallTile const&) const = default;
};

// The local user first, with the local toggles; then every other
// participant in the document's order. A muted participant never shows as
// talking.
std::vector<CallTile> call_tiles(std::string_view me, std::span<std::string const> alias_ids,
    calls::CallState const& state, std::span<document::VoiceMember const> members);

// Who presents a screen: the local user while sharing, else the first
// other participant in document order who shares.
std::optional<CallTile> presenter(std::span<CallTile const> tiles);

// "{n} in the call", with who shares a screen while someone does.
std::string stage_title(std::span<CallTile const> tiles, NameContext const& names);
// "{chevron} {n} in call · {mode}".
std::string call_summary(std::size_t tiles, std::size_t members, bool participants_open);

using FrameTable = std::map<std::string, std::shared_ptr<ui::Image const>, std::less<>>;

// What the call views draw from, borrowed for one frame.
struct CallView {
    calls::CallState const& state;
    std::span<document::VoiceMember const> members;
    FrameTable const& camera_frames;
    FrameTable const& screen_frames;
    std::shared_ptr<ui::Image const> local_preview; // null while the camera shows nothing
    std::optional<std::string> const& status_line;
    std::string_view channel_name;
    bool share_pending = false;  // the desktop is asking which screen to share
    bool share_starting = false; // the granted screen's capture is starting
};

void draw_call_stage(Frame& frame, ui::Rect area, CallView const& call);
// How the floating window looks this frame.
struct FloatingLook {
    double reveal = 0;      // how far the participant list is open, 0..1
    double controls = 1;    // how far the controls are revealed, 0..1: full under the pointer
    bool detached = false;  // drawn as a desktop surface of its own
    std::optional<HitKind> shown_hovered; // a control drawn hovered whatever the pointer does
};

// The floating call window's size, for a conversation area this wide.
ui::Size floating_call_size(double area_width);
void draw_floating_call(Frame& frame, ui::Rect panel, CallView const& call, FloatingLook const& look);

} // namespace chat_ui
