// Finding messages by id answers from ids kept between calls: after every
// kind of change the answers must be those of a walk over the lists.

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/readers.h"

#include <gtest/gtest.h>

#include <functional>

namespace document {
namespace {

// The first map in the channel's list whose "id" is `id`, found by walking.
std::optional<crdt::ObjId> walk_for(crdt::Document const& doc, std::string_view channel, std::string_view id)
{
    // A channel without a list gives no result rather than a failure, which lets the test ask
    // about any channel and id.
    auto list = find_message_list(doc, channel);
    if (!list)
        return std::nullopt;
    for (auto const& item : doc.list_items(*list)) {
        // Entries that are not maps are skipped, which matters once the test puts a plain string
        // into a list. Returning at the first match settles which map counts when two share an id.
        auto map = value_object(item, crdt::ObjType::Map);
        if (map && get_str(doc, *map, "id") == id)
            return map;
    }
    return std::nullopt;
}

NewMessage from(std::string author)
{
    NewMessage message;
    message.author = std::move(author);
    message.text = "hi";
    return message;
}

void insert(crdt::Document& doc, std::string_view channel, std::string_view id)
{
    ASSERT_TRUE(insert_message(doc, channel, id, from("u_a")).has_value());
}

// Appends a map with this id straight to the list, as a peer's damaged or
// concurrent write could leave it (insert_message refuses a known id).
void append_raw(crdt::Document& doc, std::string_view channel, std::string_view id)
{
    // The list must already exist, and the map goes to its end. An earlier map with the same id
    // therefore stays the one a walk finds.
    auto list = *find_message_list(doc, channel);
    auto map = doc.insert_object(list, doc.length(list), crdt::ObjType::Map).value();
    ASSERT_TRUE(doc.put(map, "id", std::string(id)).has_value());
}

// Applies one change after another to the same document and compares each lookup with a fresh
// walk. The lookups after one step also fill the kept ids, so the next change meets ids that may
// have gone stale.
TEST(MessageIndex, LookupsMatchAWalkAfterEveryKindOfChange)
{
    crdt::Document doc;
    for (int i = 0; i < 6; ++i) {
        insert(doc, "c_one", "m_one_" + std::to_string(i));
        insert(doc, "c_two", "m_two_" + std::to_string(i));
    }
    doc.commit();
    // The fork shares the object ids of the first twelve messages, so ids kept for one document
    // would give wrong answers if they were used for the other.
    crdt::Document peer = doc.fork();

    // With commit set to false, the step's writes stay pending while the lookups run.
    struct Step {
        char const* what;
        std::function<void(crdt::Document&)> change;
        bool commit = true;
    };
    // The order matters, because each step builds on the state left by the ones before it. The
    // rollback, for example, has something to undo only because the step before it was not
    // committed.
    Step const steps[] = {
        { "append", [](auto& d) { insert(d, "c_one", "m_new"); } },
        { "delete in the middle", [](auto& d) { ASSERT_TRUE(delete_message(d, "c_one", "m_one_2").has_value()); } },
        { "delete the first", [](auto& d) { ASSERT_TRUE(delete_message(d, "c_one", "m_one_0").has_value()); } },
        { "an edit elsewhere in a map",
            [](auto& d) { ASSERT_TRUE(edit_message(d, "c_one", "m_one_3", "x", 1).has_value()); } },
        { "the id itself rewritten",
            [](auto& d) {
                // The map stays the same and only its id changes, so the old id must stop being
                // found and the new one must lead to this map.
                auto map = *find_message(d, "c_two", "m_two_4");
                ASSERT_TRUE(d.put(map, "id", std::string("m_renamed")).has_value());
            } },
        { "a second map with a known id", [](auto& d) { append_raw(d, "c_two", "m_two_1"); } },
        { "an entry that is not a map",
            [](auto& d) {
                // Inserting at position 0 moves all the later entries by one, so positions
                // remembered from before no longer fit.
                auto list = *find_message_list(d, "c_two");
                ASSERT_TRUE(d.insert(list, 0, std::string("junk")).has_value());
            } },
        { "received change",
            [&peer](auto& d) {
                // The peer is captured by reference and is itself changed, so its own lookups are
                // tested after this as well. The merge brings an insertion in one channel and a
                // deletion in the other.
                insert(peer, "c_two", "m_peer");
                ASSERT_TRUE(delete_message(peer, "c_one", "m_one_5").has_value());
                peer.commit();
                ASSERT_TRUE(d.merge(peer).has_value());
            } },
        { "uncommitted message", [](auto& d) { insert(d, "c_one", "m_pending"); }, false },
        { "rollback", [](auto& d) { d.rollback(); } },
        { "channel list replaced",
            [](auto& d) {
                // Puts a new, empty list in place of the old one. The id m_one_1 was in the old
                // list, so inserting it again works only if ids from there are no longer taken as
                // known.
                auto messages = *get_map(d, crdt::ObjId::root(), root_key::messages);
                ASSERT_TRUE(d.put_object(messages, "c_one", crdt::ObjType::List).has_value());
                insert(d, "c_one", "m_one_1");
            } },
    };
    // Mixes ids that stay, go, appear late or are renamed with one that never exists, so both
    // found and not-found answers are checked after each step.
    std::vector<std::string> ids { "m_new", "m_one_0", "m_one_1", "m_one_2", "m_one_3", "m_one_5", "m_two_1", "m_two_4",
        "m_renamed", "m_peer", "m_pending", "m_missing" };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(doc);
        if (step.commit)
            doc.commit();
        for (auto const& id : ids) {
            bool anywhere = false;
            for (char const* channel : { "c_one", "c_two" }) {
                auto expected = walk_for(doc, channel, id);
                // Compares object ids, not just whether something was found, so an answer pointing
                // at the wrong map fails too.
                EXPECT_EQ(find_message(doc, channel, id), expected) << channel << " " << id;
                anywhere = anywhere || expected.has_value();
            }
            EXPECT_EQ(message_exists_anywhere(doc, id), anywhere) << id;
        }
        // The peer shares the object ids but not the changes since the fork.
        for (auto const& id : ids)
            EXPECT_EQ(find_message(peer, "c_one", id), walk_for(peer, "c_one", id)) << "peer " << id;
    }
    // States two results outright, without relying on the walk: the rolled-back message is gone,
    // and the merged one remains because only the c_one list was replaced.
    EXPECT_FALSE(message_exists_anywhere(doc, "m_pending"));
    EXPECT_TRUE(message_exists_anywhere(doc, "m_peer"));
}

} // namespace
} // namespace document
