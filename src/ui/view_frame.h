#pragma once

// What every view of the chat window draws from in one frame: the cached
// lists (never the document), the view state, and the list of hit regions
// being built.

#include "src/document/records.h"
#include "src/platform/ui/app.h"
#include "src/ui/hit_target.h"
#include "src/ui/layout_modes.h"
#include "src/ui/view_state.h"
#include "src/ui/window_state.h"

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
class ImageStore;
}

namespace chat_ui {

enum class Access {
    ReadOnly,
    Writable,
};

struct LocalUser {
    std::string_view id;
    std::string_view name;
    std::string_view initials;
    std::int64_t color_idx = 0;
    std::span<std::string const> alias_ids;

    // The local user's id or one of its earlier ones.
    bool is(std::string_view user) const
    {
        return user == id || std::find(alias_ids.begin(), alias_ids.end(), user) != alias_ids.end();
    }
};

// Borrowed views of the application's cached lists, valid for one frame.
struct ViewData {
    std::span<document::Workspace const> workspaces;
    std::span<document::Channel const> channels;
    std::span<document::Category const> categories;
    std::span<document::Message const> messages; // the current channel's
    // Keeps `messages` alive, and tells one channel state from the next.
    std::shared_ptr<void const> messages_owner;
    // Parallel to `messages` (or empty): each message's revision when read.
    std::span<std::uint64_t const> message_revisions;
    std::span<document::Person const> people;
    std::span<document::Person const> workspace_people;
    std::map<std::string, std::vector<document::VoiceMember>> const* voice_participants = nullptr;
    LocalUser me;
    Access access = Access::Writable;
    std::string_view call_channel; // empty when not in a call
    bool muted = false;
    bool deafened = false;
    // Where attachment cards get their pictures; null: placeholders only.
    ui::ImageStore* images = nullptr;
    // Whether stored content (attachments, pictures) may be shown at all.
    bool content_readable = true;

    bool writable() const { return access == Access::Writable; }
    bool in_call() const { return !call_channel.empty(); }
    document::Workspace const* workspace(std::string_view id) const;
    document::Channel const* channel(std::string_view id) const;
    bool me_in_workspace() const;
};

struct Frame {
    ui::DrawContext& dc;
    ViewData const& data;
    ViewState& view;
    std::string_view context_workspace;
    WindowState& win;
    Columns columns;
    std::vector<HitRegion> hits; // this frame's, swapped in at the end

    void hit(ui::Rect rect, HitTarget target) { hits.push_back({ rect, std::move(target) }); }
    void hit(ui::Rect rect, HitKind kind, std::string id = {}, std::string extra = {}, ui::Point anchor = {})
    {
        hits.push_back({ rect, HitTarget { kind, std::move(id), std::move(extra), anchor } });
    }
    bool hovered(ui::Rect rect) const { return rect.contains(win.pointer); }
};

} // namespace chat_ui
