#pragma once

// Reading the workspace document into records. Readers never fail: missing or
// damaged parts read as defaults or are skipped, never as an error.
//
// Orders compare as unsigned 32-bit numbers (an order of -1 written by a peer
// sorts last); equal orders keep the ascending key order of the map.

#include "src/document/records.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace document {

std::vector<Workspace> read_workspaces(crdt::Document const& doc);
std::vector<Category> read_categories(crdt::Document const& doc);
std::vector<Channel> read_channels(crdt::Document const& doc);
// Every user in ascending id order.
std::vector<Person> read_people(crdt::Document const& doc);

// The channel's messages in list order, thread replies included; entries that
// are not maps are skipped. An unknown channel has no messages.
std::vector<Message> read_messages(crdt::Document const& doc, std::string_view channel);
// Appends to `out` instead, so a caller can gather many channels into one list.
void read_messages_into(crdt::Document const& doc, std::string_view channel, std::vector<Message>& out);

// One message map of `channel` into a record.
Message read_message(crdt::Document const& doc, crdt::ObjId message, std::string_view channel);

// Talking members first, then ascending user id.
std::vector<VoiceMember> read_voice_members(crdt::Document const& doc, std::string_view channel);

// The user's composer draft under `key` (a channel id or a thread key);
// empty when there is none.
std::string read_draft(crdt::Document const& doc, std::string_view user, std::string_view key);

// Number of messages of the channel without a thread parent.
std::uint64_t count_top_level(crdt::Document const& doc, std::string_view channel);
// The user's read marker for the channel (0 when missing).
std::int64_t read_marker(crdt::Document const& doc, std::string_view channel, std::string_view user);
// Top-level messages minus the user's read marker, never below 0.
std::uint64_t unread_count(crdt::Document const& doc, std::string_view channel, std::string_view user);
// The same from records already read, so a caller holding a channel's
// messages need not walk the document again.
std::uint64_t count_top_level(std::span<Message const> messages);

// What the lists of channels not on screen need of a message: whether it is
// a thread reply, and every person it names (its author, the users of its
// reactions, its mentions; as a record read in full would name them),
// without reading its text or building its record.
struct MessagePeople {
    bool reply = false;
    std::vector<std::string> people;
};
void read_message_people(crdt::Document const& doc, crdt::ObjId message, MessagePeople& out);
std::uint64_t unread_from(std::uint64_t top_level, std::int64_t marker);

bool is_seeded(crdt::Document const& doc);

// The channel's message list and the map of the message with this id in it.
std::optional<crdt::ObjId> find_message_list(crdt::Document const& doc, std::string_view channel);
std::optional<crdt::ObjId> find_message(crdt::Document const& doc, std::string_view channel, std::string_view id);
// Whether any channel's list holds a message with this id.
bool message_exists_anywhere(crdt::Document const& doc, std::string_view id);

// Groups (emoji, user) entries: empty emojis skipped, each user once per
// emoji in first-seen order; groups by user count descending, then by emoji
// bytes ascending (stable).
std::vector<ReactionGroup> group_reactions(std::vector<Reaction> const& entries);

} // namespace document
