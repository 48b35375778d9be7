#pragma once

// The view refresh: rebuilds every cached list from the document in one pass,
// repairs a selection the document no longer supports, and works out who
// belongs to the current workspace. Never fails: damaged or missing parts of
// the document read as empty lists.
//
// Threads: user-interface thread; the document is borrowed for the call.

#include "src/core/local_identity.h"
#include "src/core/view_cache.h"
#include "src/core/view_lists.h"
#include "src/platform/crdt/document.h"

#include <string>

namespace core {

// The selection the refresh reads and may repair.
struct Selection {
    std::string& current_workspace;
    std::string& context_workspace;
    std::string& current_channel;
};

// Replaces every list of `lists`. May change `context_workspace` and
// `current_channel` of the selection, never the current workspace. Reads
// the open channel's messages, and of the others what the lists need.
void refresh_view(crdt::Document const& doc, LocalPresence const& presence, Selection selection, ViewLists& lists);
// The same lists, reading again only the messages that changed since the
// refresh that last used `cache`. `cache` may have served other documents
// or none; the lists are always exactly those of a refresh without it.
void refresh_view(crdt::Document const& doc, LocalPresence const& presence, Selection selection, ViewLists& lists,
    ViewCache& cache);

// Every channel's messages, channel by channel in the order of `lists`'
// channels, thread replies included: for consumers that keep their own (the
// search index). The lists keep only the open channel's records; the rest
// are read from `doc`.
std::vector<document::Message> all_messages(crdt::Document const& doc, ViewLists const& lists);

// The workspace people list on its own: the people of `people` whose id is
// the local user's, an alias, or appears among the people of
// `workspace_channels` (authors, reactions, mentions) or among
// `voice_participants`; the local user from `presence` is added when none of
// them is the local user; sorted by display name, then id, both by bytes.
std::vector<document::Person> workspace_people_list(std::vector<document::Person> const& people,
    std::vector<ChannelMessages const*> const& workspace_channels,
    std::map<std::string, std::vector<document::VoiceMember>> const& voice_participants, LocalPresence const& presence);

} // namespace core
