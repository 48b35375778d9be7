/*
 * Builds the spoken name of each click target from the current data. accessible_label switches on
 * the target's kind: most kinds have fixed words, while channels, categories, reactions and files
 * look up or trim their details. Lookups that fail fall back to generic words or the raw id.
 * reacted_by_me is shared with the code that computes the pressed state, so a reaction's label and
 * state agree.
 */
#include "src/ui/accessible_labels.h"

#include "src/ui/sidebar_view.h"

#include <algorithm>

namespace chat_ui {

namespace {

// With the inbox open, a text channel with three unread messages reads "# general, from Design, 3
// unread". The workspace is named only there, where channels of several workspaces can appear
// together.
std::string channel_label(HitTarget const& target, ViewData const& data, ViewState const& view)
{
    auto const* channel = data.channel(target.id);
    // Either source is enough: the target's kind still marks a voice channel when the channel
    // itself is not found.
    bool voice = target.kind == HitKind::VoiceChannel || (channel && channel->kind == document::ChannelKind::Voice);
    std::string label = voice ? "🔊 " : "# ";
    // The id stands in for the name, so the element is still announced as something distinct.
    if (!channel)
        return label + target.id;
    label += channel->name;
    if (view.inbox_open) {
        auto const* ws = data.workspace(channel->workspace);
        label += ", from " + (ws ? ws->name : std::string("Vuma workspace"));
    }
    if (channel->unread > 0)
        label += ", " + std::to_string(channel->unread) + " unread";
    return label;
}

// Names what a click would do, so it starts with "Remove" when the user has already reacted.
std::string reaction_label(HitTarget const& target, ViewData const& data)
{
    return std::string(reacted_by_me(target, data) ? "Remove " : "Add ") + target.extra + " reaction";
}

// "docs/plan.txt" gives "plan.txt"; a path without a slash is returned whole.
std::string file_name_of(std::string_view path)
{
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

// Here `target.id` is the message and `target.extra` the emoji. The first group with that emoji
// settles the answer. A message that is not loaded, or has no such group, gives false, so the
// label then says "Add".
bool reacted_by_me(HitTarget const& target, ViewData const& data)
{
    // From the newest: the list is usually read at its end, and a long
    // channel holds thousands of messages before the ones in view.
    auto it = std::find_if(data.messages.rbegin(), data.messages.rend(),
        [&](auto const& m) { return m.id == target.id; });
    if (it == data.messages.rend())
        return false;
    for (auto const& group : it->reactions) {
        if (group.emoji == target.extra)
            return std::any_of(group.users.begin(), group.users.end(), [&](auto const& u) { return data.me.is(u); });
    }
    return false;
}

// The result is an owned string, so it stays valid after the data changes. `context_workspace`
// matters only for the current-workspace tab.
std::string accessible_label(HitTarget const& target, ViewData const& data, ViewState const& view,
    std::string_view context_workspace)
{
    switch (target.kind) {
    case HitKind::Inbox: {
        // The count is summed over all channels in the data, and is left out when it is zero.
        auto total = total_unread(data.channels);
        return total > 0 ? "Inbox, " + std::to_string(total) + " unread" : "Inbox";
    }
    case HitKind::CurrentContext: {
        auto const* ws = data.workspace(context_workspace);
        return ws ? ws->name + " channels, current workspace" : "Current workspace";
    }
    case HitKind::Channel:
    case HitKind::VoiceChannel:
        return channel_label(target, data, view);
    case HitKind::CategoryToggle: {
        auto it = std::find_if(data.categories.begin(), data.categories.end(),
            [&](auto const& c) { return c.id == target.id; });
        // A missing category is taken as expanded and called "category", giving "Collapse
        // category".
        bool collapsed = it != data.categories.end() && it->collapsed;
        return std::string(collapsed ? "Expand " : "Collapse ") + (it != data.categories.end() ? it->name : "category");
    }
    case HitKind::AddChannel:
        return "Add channel";
    case HitKind::AddCategory:
        return "Add category";
    case HitKind::FocusRename:
        return "Rename field";
    case HitKind::Reaction:
        return reaction_label(target, data);
    case HitKind::AddReaction:
        return "Add reaction";
    case HitKind::OpenThread:
        return "Open message thread";
    case HitKind::EditHistory:
        return "Show edit history";
    case HitKind::EditSave:
        return "Save message edit";
    case HitKind::EditCancel:
        return "Cancel message edit";
    case HitKind::FocusEdit:
        return "Edit message";
    case HitKind::EmojiChoice:
        return "Choose " + target.id;
    case HitKind::FocusMain:
        return "Message composer";
    case HitKind::FocusThread:
        return "Thread reply composer";
    case HitKind::Send:
        return "Send message";
    case HitKind::JumpToLatest:
        return "Jump to latest message";
    case HitKind::ComposerEmoji:
        return "Insert emoji";
    case HitKind::Attach:
        return "Attach a workspace file";
    case HitKind::AttachPick:
        // `target.id` holds the file's path here; only its last part is spoken.
        return "Attach " + file_name_of(target.id);
    case HitKind::StartCall:
        return "Start or open call";
    case HitKind::CloseThread:
        return "Close thread";
    case HitKind::CallParticipantsToggle:
        return "Show call participants";
    case HitKind::CallMute:
        return "Mute microphone";
    case HitKind::CallDeafen:
        return "Deafen call audio";
    case HitKind::CallAudioOnly:
        return "Turn camera off";
    case HitKind::CallShareScreen:
        return "Share screen";
    case HitKind::CallExpand:
        return "Expand or restore call";
    case HitKind::CallLeave:
        return "Leave call";
    case HitKind::ToggleLeftFlap:
        return "Show conversation navigation";
    case HitKind::ToggleRightFlap:
        return "Show people or thread";
    // These kinds have no spoken name. An empty label is the result, not an error, so a caller
    // that needs a name must filter them out first.
    case HitKind::MessageMenu:
    case HitKind::CallDragHandle:
    case HitKind::Dismiss:
        return {};
    }
    return {};
}

} // namespace chat_ui
