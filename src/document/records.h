#pragma once

// The records that the readers produce from the workspace document. Plain
// values: they own their strings and never point back into the document.

#include "src/document/agent_work.h"
#include "src/document/attachment.h"
#include "src/document/boxed.h"
#include "src/document/resource_ref.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace document {

enum class ChannelKind : std::uint8_t {
    Text,
    Voice,
};

enum class PersonStatus : std::uint8_t {
    Online,
    Idle,
    Dnd,
    Offline,
};

struct Workspace {
    std::string id;
    std::string name;
    std::string glyph; // short label for the workspace rail, e.g. "MW"
    std::int64_t color_idx = 0;
    std::int64_t order = 0;
    bool operator==(Workspace const&) const = default;
};

struct Category {
    std::string id;
    std::string workspace;
    std::string name;
    std::int64_t order = 0;
    bool collapsed = false;
    bool operator==(Category const&) const = default;
};

struct Channel {
    std::string id;
    std::string workspace;
    std::string category; // empty for a channel outside any category
    std::string name;
    std::string topic;
    ChannelKind kind = ChannelKind::Text;
    std::int64_t order = 0;
    bool archived = false;
    // Left at 0 by the readers; the view refresh fills it in.
    std::uint64_t unread = 0;
    bool operator==(Channel const&) const = default;
};

struct Person {
    std::string id;
    std::string name;
    std::string initials;
    std::int64_t color_idx = 0;
    PersonStatus status = PersonStatus::Online;
    bool agent = false;
    bool operator==(Person const&) const = default;
};

// A mention inside a message body: the span [start, start + len) in bytes of
// the UTF-8 text, starting at the at sign.
struct Mention {
    std::string user;
    std::uint64_t start = 0;
    std::uint64_t len = 0;
    bool is_agent = false;
    bool operator==(Mention const&) const = default;
};

// One earlier version of an edited message.
struct HistoryEntry {
    std::int64_t ts = 0;
    std::string text; // the text before that edit
    bool operator==(HistoryEntry const&) const = default;
};

// Everyone who reacted with one emoji, in first-seen order, each once.
struct ReactionGroup {
    std::string emoji;
    std::vector<std::string> users;
    bool operator==(ReactionGroup const&) const = default;
};

// One stored reaction entry: one (emoji, user) pair.
struct Reaction {
    std::string emoji;
    std::string user;
    bool operator==(Reaction const&) const = default;
};

struct Message {
    std::string id;
    std::string channel;
    std::string author;
    std::int64_t ts = 0;               // seconds since the Unix epoch
    std::optional<std::string> parent; // the thread's root message
    std::string text;
    bool edited = false;
    std::vector<HistoryEntry> history;    // oldest first
    std::vector<ReactionGroup> reactions; // most users first, then by emoji bytes
    std::vector<Mention> mentions;
    // Few messages hold these, and they are large: boxed, a record of a
    // long channel stays small.
    Boxed<ResourceRef> reference;
    Boxed<Attachment> attachment;
    bool pinned = false;
    Boxed<AgentWork> work;
    bool operator==(Message const&) const = default;
};

// What `insert_message` writes: a message without its id and channel.
struct NewMessage {
    std::string author;
    std::int64_t ts = 0;
    std::optional<std::string> parent;
    std::string text;
    bool edited = false;
    std::vector<Reaction> reactions;
    std::vector<Mention> mentions;
    std::vector<HistoryEntry> history;
    std::optional<Attachment> attachment;
    std::optional<ResourceRef> reference;
    std::optional<AgentWork> work;
};

struct VoiceMember {
    std::string user;
    std::optional<std::string> ticket; // an empty stored ticket reads as none
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool sharing = false;
    bool operator==(VoiceMember const&) const = default;
};

// The stored spelling of a status ("online", "idle", "dnd", "offline") and
// back; anything unknown reads as online.
char const* status_name(PersonStatus status);
PersonStatus status_from_name(std::string_view name);

} // namespace document
