#pragma once

// Every change a user, an agent or other software can make to the workspace
// document, as one plain value. The JSON form (action_json.h) is what other
// software sends and stores, so variant names, field names and field order are
// fixed. Ids are the document's string ids; times are whole seconds since the
// Unix epoch.

#include "src/document/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace chat_actions {

using document::AgentWork;
using document::Attachment;
using document::ChannelKind;
using document::Mention;
using document::ResourceRef;
using document::Span;
using document::SpanUnit;

struct SendMessage {
    std::string channel;
    std::string id;
    std::string author;
    std::int64_t ts = 0;
    std::string text;
    std::optional<std::string> parent; // thread root, for a reply
    std::optional<Attachment> attachment;
    std::vector<Mention> mentions;
    std::optional<ResourceRef> reference;
    bool operator==(SendMessage const&) const = default;
};

struct EditMessage {
    std::string channel;
    std::string id;
    std::string text;
    std::int64_t ts = 0; // edit time
    bool operator==(EditMessage const&) const = default;
};

struct DeleteMessage {
    std::string channel;
    std::string id;
    bool operator==(DeleteMessage const&) const = default;
};

struct AddReaction {
    std::string channel;
    std::string msg;
    std::string emoji;
    std::string user;
    bool operator==(AddReaction const&) const = default;
};

struct RemoveReaction {
    std::string channel;
    std::string msg;
    std::string emoji;
    std::string user;
    bool operator==(RemoveReaction const&) const = default;
};

struct PinMessage {
    std::string channel;
    std::string msg;
    bool pinned = false;
    bool operator==(PinMessage const&) const = default;
};

struct CreateChannel {
    std::string workspace;
    std::string category;
    std::string id;
    std::string name;
    ChannelKind kind = ChannelKind::Text;
    bool operator==(CreateChannel const&) const = default;
};

struct CreateCategory {
    std::string workspace;
    std::string id;
    std::string name;
    bool operator==(CreateCategory const&) const = default;
};

struct RenameCategory {
    std::string id;
    std::string name;
    bool operator==(RenameCategory const&) const = default;
};

struct DeleteCategory {
    std::string id;
    bool operator==(DeleteCategory const&) const = default;
};

struct SetCategoryCollapsed {
    std::string id;
    bool collapsed = false;
    bool operator==(SetCategoryCollapsed const&) const = default;
};

struct ReorderChannel {
    std::string id;
    bool up = false; // one place up; false moves one place down
    bool operator==(ReorderChannel const&) const = default;
};

struct RenameChannel {
    std::string id;
    std::string name;
    bool operator==(RenameChannel const&) const = default;
};

struct DeleteChannel {
    std::string id;
    bool operator==(DeleteChannel const&) const = default;
};

struct ArchiveChannel {
    std::string id;
    bool archived = false;
    bool operator==(ArchiveChannel const&) const = default;
};

struct MarkRead {
    std::string channel;
    std::string user;
    std::int64_t count = 0; // top-level messages seen
    bool operator==(MarkRead const&) const = default;
};

struct SetAgentWork {
    std::string channel;
    std::string msg;
    AgentWork work;
    std::optional<std::string> say; // reply text for a message without a body
    bool operator==(SetAgentWork const&) const = default;
};

struct JoinCall {
    std::string channel;
    std::string user;
    bool operator==(JoinCall const&) const = default;
};

struct LeaveCall {
    std::string channel;
    std::string user;
    bool operator==(LeaveCall const&) const = default;
};

struct SetCallState {
    std::string channel;
    std::string user;
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool operator==(SetCallState const&) const = default;
};

struct SetScreenShare {
    std::string channel;
    std::string user;
    bool sharing = false;
    bool operator==(SetScreenShare const&) const = default;
};

struct SetCallTicket {
    std::string channel;
    std::string user;
    std::string ticket;
    bool operator==(SetCallTicket const&) const = default;
};

// The declaration order is the variant index and the order of the names in
// the decoder's "unknown variant" error.
using ChatAction = std::variant<SendMessage, EditMessage, DeleteMessage, AddReaction, RemoveReaction, PinMessage,
    CreateChannel, CreateCategory, RenameCategory, DeleteCategory, SetCategoryCollapsed, ReorderChannel, RenameChannel,
    DeleteChannel, ArchiveChannel, MarkRead, SetAgentWork, JoinCall, LeaveCall, SetCallState, SetScreenShare,
    SetCallTicket>;

inline constexpr char const* chat_action_names[] = { "SendMessage", "EditMessage", "DeleteMessage", "AddReaction",
    "RemoveReaction", "PinMessage", "CreateChannel", "CreateCategory", "RenameCategory", "DeleteCategory",
    "SetCategoryCollapsed", "ReorderChannel", "RenameChannel", "DeleteChannel", "ArchiveChannel", "MarkRead",
    "SetAgentWork", "JoinCall", "LeaveCall", "SetCallState", "SetScreenShare", "SetCallTicket" };
static_assert(std::size(chat_action_names) == std::variant_size_v<ChatAction>);

inline constexpr char const* chat_action_kind = "chat.action";

} // namespace chat_actions
