/*
 * Turns a chat action into what the surrounding action system displays and publishes. One visit
 * over the variant yields a label, a resource kind and an id, and both the label and the target
 * are cut from that result, so they always agree about an action. Publishing adds the JSON
 * encoding and, for deletions, the destructive mark. Operations skip the description step and are
 * only encoded and wrapped.
 */
#include "src/actions/action_context.h"

#include "src/actions/action_json.h"

namespace chat_actions {

namespace {

// Merges several lambdas into one callable, so std::visit picks the one whose parameter matches
// the held alternative. With no catch-all lambda among them, a new ChatAction alternative fails to
// compile until it is described too.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// The shared answer of describe(). `kind` may be a bare pointer because it only ever points at
// string literals, which outlive the call.
struct Described {
    std::string label;
    char const* kind;
    std::string id;
};

// The id names the resource acted upon, which is not always the action's own `id`: reactions and
// pins use the message in `msg`, while call actions and MarkRead use the channel. Labels of
// two-way actions follow their flag, so PinMessage with `pinned` false reads "Unpin message".
Described describe(ChatAction const& action)
{
    constexpr char const* message = "chat.message";
    constexpr char const* channel = "chat.channel";
    constexpr char const* category = "chat.category";
    constexpr char const* call = "chat.call";
    return std::visit(
        Overloaded {
            [&](SendMessage const& a) {
                return Described { "Send message", message, a.id };
            },
            [&](EditMessage const& a) {
                return Described { "Edit message", message, a.id };
            },
            [&](DeleteMessage const& a) {
                return Described { "Delete message", message, a.id };
            },
            [&](AddReaction const& a) {
                return Described { "Add reaction", message, a.msg };
            },
            [&](RemoveReaction const& a) {
                return Described { "Remove reaction", message, a.msg };
            },
            [&](PinMessage const& a) {
                return Described { a.pinned ? "Pin message" : "Unpin message", message, a.msg };
            },
            [&](CreateChannel const& a) {
                return Described { "Create channel", channel, a.id };
            },
            [&](CreateCategory const& a) {
                return Described { "Create category", category, a.id };
            },
            [&](RenameCategory const& a) {
                return Described { "Rename category", category, a.id };
            },
            [&](DeleteCategory const& a) {
                return Described { "Delete category", category, a.id };
            },
            [&](SetCategoryCollapsed const& a) {
                return Described { a.collapsed ? "Collapse category" : "Expand category", category, a.id };
            },
            [&](ReorderChannel const& a) {
                return Described { a.up ? "Move channel up" : "Move channel down", channel, a.id };
            },
            [&](RenameChannel const& a) {
                return Described { "Rename channel", channel, a.id };
            },
            [&](DeleteChannel const& a) {
                return Described { "Delete channel", channel, a.id };
            },
            [&](ArchiveChannel const& a) {
                return Described { a.archived ? "Archive channel" : "Unarchive channel", channel, a.id };
            },
            [&](MarkRead const& a) {
                return Described { "Mark channel read", channel, a.channel };
            },
            [&](SetAgentWork const& a) {
                return Described { "Update agent work", message, a.msg };
            },
            [&](JoinCall const& a) {
                return Described { "Join call", call, a.channel };
            },
            [&](LeaveCall const& a) {
                return Described { "Leave call", call, a.channel };
            },
            [&](SetCallState const& a) {
                return Described { "Update call state", call, a.channel };
            },
            [&](SetScreenShare const& a) {
                return Described { a.sharing ? "Start presenting" : "Stop presenting", call, a.channel };
            },
            [&](SetCallTicket const& a) {
                return Described { "Update call connection", call, a.channel };
            },
        },
        action);
}

// Decides which published actions are marked destructive. Removing a reaction or archiving a
// channel does not count; a new deleting action has to be added here by hand.
bool is_delete(ChatAction const& action)
{
    return std::holds_alternative<DeleteMessage>(action) || std::holds_alternative<DeleteCategory>(action)
        || std::holds_alternative<DeleteChannel>(action);
}

} // namespace

std::string action_label(ChatAction const& action)
{
    return describe(action).label;
}

// Deleting channel "c1" gives kind "chat.channel", id "c1", address "chat.channel:c1" and title
// "c1". Deleting message "m1" gives address "chat.message:m1" but the title "Message", so the raw
// message id is not used as a title.
actions::ResourceTarget action_target(ChatAction const& action)
{
    auto described = describe(action);
    std::string kind = described.kind;
    std::string title = kind == "chat.message" ? std::string("Message") : described.id;
    return actions::ResourceTarget { kind, described.id, kind + ":" + described.id, std::move(title) };
}

actions::ActionContext dispatch_context(ChatAction const& action)
{
    actions::ActionContext context;
    context.app_id = context_app_id;
    context.app_label = context_app_label;
    context.action_label = action_label(action);
    context.target = action_target(action);
    return context;
}

actions::ActionSpec publish_action(std::string name, std::string label, ChatAction const& action)
{
    std::string json;
    // Encoding these plain values cannot fail; the stop message names this
    // path should it ever happen.
    json = action_to_json(action);
    if (json.empty())
        base::stop("encode chat action");
    // The text is moved into the spec, so the emptiness check has to come before this.
    auto spec = actions::ActionSpec::fixed(std::move(name), std::move(label),
        actions::EncodedAction { chat_action_kind, std::move(json) });
    if (is_delete(action))
        return std::move(spec).destructive();
    return spec;
}

// encode_operation tags the payload with the operation kind, which is what decode_operation later
// checks before it reads the JSON.
actions::ActionSpec publish_operation(std::string name, std::string label, ChatOperation const& operation)
{
    return actions::ActionSpec::operation(std::move(name), std::move(label), actions::OperationType::View,
        encode_operation(operation));
}

} // namespace chat_actions
