#pragma once

// The lists the views draw from, rebuilt from the workspace document by the
// view refresh. Drawing never reads the document; it reads these.

#include "src/document/records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace core {

// One channel's messages as the document held them at a refresh. Never
// changed once built, so refreshes that find the channel unchanged share it
// instead of copying its records.
struct ChannelMessages {
    std::vector<document::Message> messages; // list order, thread replies included
    // Parallel to `messages`: each message's revision when it was read. Equal
    // revisions of one message mean an unchanged record.
    std::vector<std::uint64_t> revisions;
    std::uint64_t top_level = 0; // messages without a thread parent
    // Every user id that authored, reacted to or is mentioned in one of the
    // messages; ascending, each once.
    std::vector<std::string> people;
};

struct ViewLists {
    std::vector<document::Workspace> workspaces; // read_workspaces order
    std::vector<document::Channel> channels;     // read_channels order, each with its unread count
    std::vector<document::Category> categories;  // read_categories order
    // The current channel's messages, in list order: a view into
    // `current_storage`, valid as long as this object (or a copy) lives and
    // until the next refresh of this object.
    std::span<document::Message const> current_messages;
    std::shared_ptr<ChannelMessages const> current_storage;
    // Parallel to `channels`: for the open channel its messages, thread
    // replies included; for the others only their top-level count and their
    // people (no records). Never null after a refresh.
    std::vector<std::shared_ptr<ChannelMessages const>> channel_messages;
    std::vector<document::Person> people; // read_people order
    // Voice channels of the current workspace that have at least one member.
    std::map<std::string, std::vector<document::VoiceMember>> voice_participants;
    // The people of the current workspace, by display name then id.
    std::vector<document::Person> workspace_people;

    // The cached channel with this id, or null.
    document::Channel const* find_channel(std::string_view id) const;
    document::Channel* find_channel(std::string_view id);
    document::Category const* find_category(std::string_view id) const;
    // The current channel's message (thread replies included) with this id.
    document::Message const* find_message(std::string_view id) const;
};

} // namespace core
