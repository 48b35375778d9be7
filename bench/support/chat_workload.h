#pragma once

// The pieces of the chat workload that the pump and frame benchmarks share:
// the ids of the fixture and a fast way to append a message to a channel.

#include "src/document/records.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <string>

namespace bench_support {

// The stored form of a new message, written straight to the end of the
// channel's list: the fixture's ids are unique by construction, so the
// per-message uniqueness scan of insert_message (quadratic over a whole
// document) is left out of building it.
inline void append_message(crdt::Document& doc, crdt::ObjId list, std::string const& id, document::NewMessage const& message)
{
    auto map = doc.insert_object(list, doc.length(list), crdt::ObjType::Map).value();
    doc.put(map, "id", id).value();
    doc.put(map, "author", message.author).value();
    doc.put(map, "ts", message.ts).value();
    if (message.parent)
        doc.put(map, "parent", *message.parent).value();
    doc.put(map, "edited", false).value();
    auto text = doc.put_object(map, "text", crdt::ObjType::Text).value();
    doc.splice_text(text, 0, 0, message.text).value();
    if (!message.reactions.empty()) {
        auto reactions = doc.put_object(map, "reactions", crdt::ObjType::List).value();
        for (auto const& reaction : message.reactions) {
            auto entry = doc.insert_object(reactions, doc.length(reactions), crdt::ObjType::Map).value();
            doc.put(entry, "emoji", reaction.emoji).value();
            doc.put(entry, "user", reaction.user).value();
        }
    }
    if (!message.mentions.empty()) {
        auto mentions = doc.put_object(map, "mentions", crdt::ObjType::List).value();
        for (auto const& mention : message.mentions) {
            auto entry = doc.insert_object(mentions, doc.length(mentions), crdt::ObjType::Map).value();
            doc.put(entry, "user", mention.user).value();
            doc.put(entry, "start", static_cast<std::int64_t>(mention.start)).value();
            doc.put(entry, "len", static_cast<std::int64_t>(mention.len)).value();
            doc.put(entry, "agent", false).value();
        }
    }
}

inline std::string channel_id(int c)
{
    return "c_" + std::to_string(c);
}

inline std::string person_id(int p)
{
    return "u_" + std::to_string(p);
}

} // namespace bench_support
