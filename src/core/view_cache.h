#pragma once

// What the view refresh keeps between runs so that a refresh after a small
// change of the document reads only what changed. Every object of the
// document carries a revision that moves whenever it or anything nested in
// it changes, and an (object, revision) pair never names two different
// states, so a record read from an object at one revision stands for the
// object for as long as the revision stays the same:
//   - a channel whose message list kept its revision is not read again;
//   - in a changed list, a message whose map kept its revision keeps its
//     record, so appending one message reads one message.
// Drafts, read markers and voice members live outside the message lists, so
// changing them never invalidates a message record.
//
// Threads: one thread at a time, like the document it reads.

#include "src/core/view_lists.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace core {

class ViewCache {
public:
    // The channel's messages as the document holds them now; never null (an
    // unknown channel has none). The result is shared and never changes.
    std::shared_ptr<ChannelMessages const> messages_of(crdt::Document const& doc, std::string const& channel);

    // Ends one refresh: forgets the channels it did not ask for, so that a
    // deleted channel or a closed document does not keep records alive.
    void end_refresh();

private:
    struct MessageSlot {
        crdt::ObjId map;
        std::uint64_t revision = 0;
        bool operator==(MessageSlot const&) const = default;
    };
    struct Entry {
        std::optional<crdt::ObjId> list; // none: the channel had no message list
        std::uint64_t revision = 0;
        // Held mutable here so that a rebuild may move records out of it when
        // nobody else shares it any more; handed out as const.
        std::shared_ptr<ChannelMessages> messages;
        std::vector<MessageSlot> slots; // parallel to messages->messages
        bool used = false;
    };

    void rebuild(crdt::Document const& doc, std::string const& channel, crdt::ObjId list, Entry& entry);

    std::unordered_map<std::string, Entry> m_channels;
};

} // namespace core
