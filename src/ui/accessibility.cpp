/*
 * Turns the last frame's click regions and visible messages into a tree of nodes for assistive
 * technology. focusable_elements runs first: it filters the regions and gives each target an id,
 * label, role and state. accessibility_tree then takes that list, marks the focused node, adds
 * texts to the inputs, and appends the message list, the conversation heading and the context menu
 * under one root. The keyboard focus is an index into the same list, so both must come from the
 * same build.
 */
#include "src/ui/accessibility.h"

#include "src/ui/accessible_labels.h"
#include "src/ui/message_rules.h"
#include "src/ui/sidebar_view.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

namespace chat_ui {

namespace {

// Formats in the machine's local time zone. localtime_r fills the caller's own struct, so no
// static buffer is shared between threads.
std::string hh_mm(std::int64_t ts)
{
    std::time_t t = static_cast<std::time_t>(ts);
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buf;
}

// Joins only the parts that apply, after the time: an edited message with two thumbs-up and one
// reply reads "09:05, edited, 👍 2, 1 reply".
std::string message_description(document::Message const& msg, std::size_t replies)
{
    std::string out = hh_mm(msg.ts);
    if (msg.edited)
        out += ", edited";
    if (msg.attachment)
        out += ", attached " + document::attachment_name(*msg.attachment);
    for (auto const& group : msg.reactions) {
        // A group can be left with no users; without this it would be read out with a count of 0.
        if (group.users.empty())
            continue;
        out += ", " + group.emoji + " " + std::to_string(group.users.size());
    }
    if (replies > 0)
        out += ", " + std::to_string(replies) + (replies == 1 ? " reply" : " replies");
    return out;
}

} // namespace

// The id doubles as the key by which focusable_elements drops repeats, so two targets that must
// stay apart need different text here. Kinds that occur once have a fixed string, and kinds that
// repeat add the target's id. A reaction also adds `extra`, the emoji, because one message can
// carry several reactions.
std::string accessible_id(HitTarget const& t)
{
    switch (t.kind) {
    case HitKind::Inbox:
        return "chat.inbox";
    case HitKind::CurrentContext:
        return "chat.current-context";
    case HitKind::Channel:
        return "chat.channel:" + t.id;
    case HitKind::VoiceChannel:
        return "chat.voice-channel:" + t.id;
    case HitKind::CategoryToggle:
        return "chat.category-toggle:" + t.id;
    case HitKind::AddChannel:
        return "chat.add-channel:" + t.id + ":" + t.extra;
    case HitKind::AddCategory:
        return "chat.add-category:" + t.id;
    case HitKind::FocusRename:
        return "chat.rename";
    case HitKind::Reaction:
        return "chat.reaction:" + t.id + ":" + t.extra;
    case HitKind::AddReaction:
        return "chat.add-reaction:" + t.id;
    case HitKind::OpenThread:
        return "chat.open-thread:" + t.id;
    case HitKind::EditHistory:
        return "chat.edit-history:" + t.id;
    case HitKind::EditSave:
        return "chat.edit-save";
    case HitKind::EditCancel:
        return "chat.edit-cancel";
    case HitKind::FocusEdit:
        return "chat.message-edit";
    case HitKind::EmojiChoice:
        return "chat.emoji-choice:" + t.id;
    case HitKind::FocusMain:
        return "chat.composer";
    case HitKind::FocusThread:
        return "chat.thread-composer";
    case HitKind::Send:
        return "chat.send";
    case HitKind::JumpToLatest:
        return "chat.jump-to-latest";
    case HitKind::ComposerEmoji:
        return "chat.composer-emoji";
    case HitKind::Attach:
        return "chat.attach";
    case HitKind::AttachPick:
        return "chat.attach-pick:" + t.id;
    case HitKind::StartCall:
        return "chat.start-call";
    case HitKind::CloseThread:
        return "chat.close-thread";
    case HitKind::CallParticipantsToggle:
        return "chat.call-participants";
    case HitKind::CallMute:
        return "chat.call-mute";
    case HitKind::CallDeafen:
        return "chat.call-deafen";
    case HitKind::CallAudioOnly:
        return "chat.call-audio-only";
    case HitKind::CallShareScreen:
        return "chat.call-share-screen";
    case HitKind::CallExpand:
        return "chat.call-expand";
    case HitKind::CallLeave:
        return "chat.call-leave";
    case HitKind::ToggleLeftFlap:
        return "chat.toggle-navigation";
    case HitKind::ToggleRightFlap:
        return "chat.toggle-details";
    case HitKind::MessageMenu:
    case HitKind::CallDragHandle:
    case HitKind::Dismiss:
        return "chat.control:" + debug_text(t);
    }
    // Reached only by a value outside the listed kinds. With no default label in the switch,
    // compilers that check enum switches can report a kind that was added but not handled.
    return "chat.control:" + debug_text(t);
}

std::uint8_t accessible_role(HitKind kind)
{
    switch (kind) {
    case HitKind::Inbox:
    case HitKind::CurrentContext:
        return ui::role::Tab;
    case HitKind::Channel:
    case HitKind::VoiceChannel:
        return ui::role::ListItem;
    case HitKind::CategoryToggle:
    case HitKind::Reaction:
        return ui::role::ToggleButton;
    default:
        return ui::role::Button;
    }
}

// What true means follows the role: a tab or channel is selected, a category is expanded, a
// reaction is pressed by this user. The two tabs are opposites of one flag, so exactly one of them
// is selected at a time.
bool accessible_state(HitTarget const& target, ViewData const& data, ViewState const& view)
{
    switch (target.kind) {
    case HitKind::Inbox:
        return view.inbox_open;
    case HitKind::CurrentContext:
        return !view.inbox_open;
    case HitKind::Channel:
    case HitKind::VoiceChannel:
        return view.current_channel == target.id;
    case HitKind::CategoryToggle: {
        auto it = std::find_if(data.categories.begin(), data.categories.end(),
            [&](auto const& c) { return c.id == target.id; });
        // A category that is not in the data counts as expanded, which agrees with
        // accessible_label offering "Collapse" for it.
        return it == data.categories.end() || !it->collapsed;
    }
    case HitKind::Reaction:
        return reacted_by_me(target, data);
    default:
        return false;
    }
}

// Role, label and state are worked out afresh from the current data at each call, while the bounds
// come from the region as it was drawn. When several regions share a target, the first one
// supplies the bounds.
std::vector<Focusable> focusable_elements(std::span<HitRegion const> regions, ViewData const& data,
    ViewState const& view, std::string_view context_workspace)
{
    std::vector<Focusable> out;
    std::unordered_set<std::string> seen;
    for (auto const& region : regions) {
        if (!is_focusable(region.target.kind))
            continue;
        auto id = accessible_id(region.target);
        // The set keeps its own copy of the id, so `id` is still intact to be moved into the
        // result below.
        if (!seen.insert(id).second)
            continue;
        out.push_back({ region.target, std::move(id), accessible_label(region.target, data, view, context_workspace),
            region.rect, accessible_role(region.target.kind), accessible_state(region.target, data, view) });
    }
    return out;
}

ui::AccessNode accessibility_tree(TreeInput const& in)
{
    std::vector<ui::AccessNode> children;
    // Room for the three nodes that may follow the focusables: message list, heading and context
    // menu.
    children.reserve(in.focusables.size() + 3);
    // An index past the end, say 5 when the new frame has only 4 elements, is treated as no Tab
    // focus, so focus falls back to the input whose caret is shown.
    bool input_has_focus = !in.keyboard_focus || *in.keyboard_focus >= in.focusables.size();
    for (std::size_t i = 0; i < in.focusables.size(); ++i) {
        auto const& f = in.focusables[i];
        ui::AccessNode node;
        node.id = f.id;
        // Both sides compare an optional with a value, so an absent focused_input matches no node.
        node.focused = input_has_focus ? in.focused_input == f.target.kind : in.keyboard_focus == i;
        node.label = f.label;
        node.role = f.role;
        node.state = f.state;
        node.bounds = f.bounds;
        // Only the text inputs carry a text, picked by kind from the matching field of the input
        // struct.
        switch (f.target.kind) {
        case HitKind::FocusMain:
            node.text = std::string(in.main_text);
            break;
        case HitKind::FocusThread:
            node.text = std::string(in.thread_text);
            break;
        case HitKind::FocusEdit:
            node.text = std::string(in.edit_text);
            break;
        case HitKind::FocusRename:
            node.text = std::string(in.rename_text);
            break;
        default:
            break;
        }
        children.push_back(std::move(node));
    }

    NameContext names { in.data.me.id, in.data.me.alias_ids, in.data.people };
    std::vector<ui::AccessNode> messages;
    messages.reserve(in.messages.size());
    for (auto const& shown : in.messages) {
        // The row the frame drew it at, unless the list changed since; the
        // model's index by id is rebuilt after every change and costs more
        // than the whole tree.
        std::optional<std::size_t> row;
        // The size test must come first, as the remembered row may lie past the end of a list that
        // has shrunk. The id test catches a row that now holds a different message.
        if (shown.row < in.list.size() && in.list.message(shown.row).id == shown.id)
            row = shown.row;
        else
            row = in.list.row_of(shown.id);
        // Neither lookup found the message, so it has left the list since the frame was drawn and
        // gets no node.
        if (!row)
            continue;
        auto const* msg = &in.list.message(*row);
        // Thread replies get no node of their own here; they show up as the reply count in their
        // parent's description.
        if (msg->parent)
            continue;
        auto const* author = find_person(in.data.people, msg->author);
        ui::AccessNode node;
        node.id = "message:" + msg->id;
        node.label = (author ? display_name(names, msg->author) : std::string("Unknown person")) + ": " + msg->text;
        node.description = message_description(*msg, in.list.replies(msg->id).size());
        node.role = ui::role::ListItem;
        node.bounds = shown.bounds;
        messages.push_back(std::move(node));
    }
    auto list = ui::AccessNode::with_children("message-list", "Messages", ui::role::List, std::move(messages));
    children.push_back(std::move(list));

    // No heading is added when the current channel id matches nothing in the data.
    if (auto const* channel = in.data.channel(in.view.current_channel)) {
        ui::AccessNode heading;
        heading.id = "conversation-heading";
        bool voice = channel->kind == document::ChannelKind::Voice;
        heading.label = std::string(voice ? "🔊 " : "# ") + channel->name;
        // True for an empty topic as well, so a blank description is never set. The unsigned char
        // parameter matters because isspace is undefined for negative values, which bytes of UTF-8
        // text can be.
        bool blank = std::all_of(channel->topic.begin(), channel->topic.end(),
            [](unsigned char c) { return std::isspace(c) != 0; });
        if (!blank)
            heading.description = channel->topic;
        heading.role = ui::role::Heading;
        children.push_back(std::move(heading));
    }
    if (in.context_menu)
        children.push_back(*in.context_menu);

    auto root = ui::AccessNode::with_children("root", "Chat", ui::role::Window, std::move(children));
    root.description = in.view.inbox_open ? "Inbox: conversations across Vuma workspaces"
                                          : "Channels in the current Vuma workspace";
    return root;
}

} // namespace chat_ui
