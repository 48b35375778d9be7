#pragma once

// The lists the views draw from, rebuilt from the workspace document by the
// view refresh. Drawing never reads the document; it reads these.

#include "src/document/records.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace core {

// Where one channel's messages sit inside ViewLists::all_messages.
struct MessageRange {
    std::size_t offset = 0;
    std::size_t count = 0;
};

struct ViewLists {
    std::vector<document::Workspace> workspaces; // read_workspaces order
    std::vector<document::Channel> channels;     // read_channels order, each with its unread count
    std::vector<document::Category> categories;  // read_categories order
    std::vector<document::Message> current_messages; // the current channel's, in list order
    // Every cached channel's messages, channel by channel in `channels` order,
    // thread replies included.
    std::vector<document::Message> all_messages;
    // Parallel to `channels`: each channel's slice of `all_messages`.
    std::vector<MessageRange> channel_messages;
    std::vector<document::Person> people; // read_people order
    // Voice channels of the current workspace that have at least one member.
    std::map<std::string, std::vector<document::VoiceMember>> voice_participants;
    // The people of the current workspace, by display name then id.
    std::vector<document::Person> workspace_people;

    // The cached channel with this id, or null.
    document::Channel const* find_channel(std::string_view id) const;
    document::Channel* find_channel(std::string_view id);
};

} // namespace core
