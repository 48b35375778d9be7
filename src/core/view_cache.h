#pragma once

// What the view refresh keeps between runs so that a refresh after a small
// change of the document reads only what changed. Every object of the
// document carries a revision that moves whenever it or anything nested in
// it changes, and an (object, revision) pair never names two different
// states, so a record read from an object at one revision stands for the
// object for as long as the revision stays the same:
//   - a channel whose message list kept its revision is not read again;
//   - in a changed list, a message whose map kept its revision keeps its
//     record, so appending one message reads one message;
//   - and where the document can tell which messages changed or were
//     appended since the list was read (Document::list_changes), only those
//     are looked at: a reaction in a channel of 30 000 messages reads one
//     message, not 30 000 revisions.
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
    // What a channel that is not on screen needs: its number of top-level
    // messages and its people, with no records (`messages` stays empty), so
    // that opening a workspace of 100 000 messages does not read them all.
    // Never null; shared and never changed, like messages_of's.
    std::shared_ptr<ChannelMessages const> summary_of(crdt::Document const& doc, std::string const& channel);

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
        std::size_t length = 0; // of the list, non-message entries included
        // Held mutable here so that a rebuild may move records out of it when
        // nobody else shares it any more; handed out as const.
        std::shared_ptr<ChannelMessages> messages;
        std::vector<MessageSlot> slots; // parallel to messages->messages
        // How many times each person appears in the messages (as author,
        // reactor or mentioned): ChannelMessages::people are its keys.
        std::unordered_map<std::string, std::uint32_t> people;
        // Position of each message map in `slots`, made when first needed.
        std::unordered_map<crdt::ObjId, std::uint32_t, crdt::ObjIdHash> position;
        bool used = false;
    };

    struct Summary {
        std::optional<crdt::ObjId> list;
        std::uint64_t revision = 0;
        std::size_t length = 0;
        std::unordered_map<std::string, std::uint32_t> people;
        std::shared_ptr<ChannelMessages const> summary;
        bool used = false;
    };

    void rebuild(crdt::Document const& doc, std::string const& channel, crdt::ObjId list, Entry& entry);
    void rebuild_summary(crdt::Document const& doc, crdt::ObjId list, Summary& entry);
    bool follow_summary(crdt::Document const& doc, crdt::ObjId list, Summary& entry);
    // Brings the entry up to the list's revision from what the document
    // recorded since; false when it cannot (see the comment at the top).
    bool follow(crdt::Document const& doc, std::string const& channel, crdt::ObjId list, Entry& entry);

    std::unordered_map<std::string, Entry> m_channels;
    std::unordered_map<std::string, Summary> m_summaries;
};

} // namespace core
