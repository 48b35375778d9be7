/*
 * Checks how the readers turn a stored document into plain structs: field values, sort orders, and
 * the defaults used for missing or malformed data. Well-formed records are mostly written through
 * the regular mutations, while odd ones are built key by key with the small helpers at the top.
 * Each test then reads the result back through the public readers and compares whole structs or
 * selected fields. Grouping of reactions is tested directly on plain values, without a document.
 */
#include "src/document/readers.h"

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/structure_mutations.h"

#include <gtest/gtest.h>

namespace document {
namespace {

// On failure this records a test failure and returns the root id, so the caller keeps running and
// may then write its keys into the root map; look at the first reported failure before later ones.
crdt::ObjId put_map(crdt::Document& doc, crdt::ObjId parent, std::string_view key)
{
    auto map = ensure_map(doc, parent, key);
    if (!map)
        ADD_FAILURE() << "put map " << key;
    return map.value_or(crdt::ObjId::root());
}

// The assertion only returns from this helper, not from the test that called it, so a failed put
// is reported but the test goes on with the key missing.
void put(crdt::Document& doc, crdt::ObjId map, std::string_view key, crdt::ScalarValue value)
{
    ASSERT_TRUE(doc.put(map, key, std::move(value)).has_value());
}

// Appends a raw message map to a channel's list and returns it, so tests can
// shape entries the way an older version or a peer might have written them.
crdt::ObjId raw_message(crdt::Document& doc, std::string_view channel, std::string_view id)
{
    // Both containers are fetched or created on demand, so repeated calls for one channel add to
    // the same list. Inserting at the current length puts the new map last, which keeps messages
    // in call order.
    auto messages = ensure_map(doc, crdt::ObjId::root(), root_key::messages).value();
    auto list = ensure_list(doc, messages, channel).value();
    auto map = doc.insert_object(list, doc.length(list), crdt::ObjType::Map).value();
    put(doc, map, "id", std::string(id));
    return map;
}

// Creates a new list object at the key rather than looking for an existing one, so call it once
// per key and keep the returned id for the inserts.
crdt::ObjId raw_list(crdt::Document& doc, crdt::ObjId map, std::string_view key)
{
    return doc.put_object(map, key, crdt::ObjType::List).value();
}

// Adds one two-key map at the end of a list. Both values are stored as plain strings, so it does
// not suit entries with numbers or flags, such as mentions.
void append_pair(crdt::Document& doc, crdt::ObjId list, char const* a_key, std::string a, char const* b_key,
    std::string b)
{
    auto entry = doc.insert_object(list, doc.length(list), crdt::ObjType::Map).value();
    put(doc, entry, a_key, std::move(a));
    put(doc, entry, b_key, std::move(b));
}

// None of the containers exist yet, and the readers must treat that as empty rather than as an
// error. They take the document as it is, without any set-up call first.
TEST(Readers, EmptyDocumentReadsAsNothing)
{
    crdt::Document doc;
    EXPECT_TRUE(read_workspaces(doc).empty());
    EXPECT_TRUE(read_categories(doc).empty());
    EXPECT_TRUE(read_channels(doc).empty());
    EXPECT_TRUE(read_people(doc).empty());
    EXPECT_TRUE(read_messages(doc, "c_general").empty());
    EXPECT_TRUE(read_voice_members(doc, "c_huddle").empty());
    EXPECT_EQ(read_draft(doc, "u_me", "c_general"), "");
    EXPECT_EQ(unread_count(doc, "c_general", "u_me"), 0u);
    EXPECT_FALSE(is_seeded(doc));
}

TEST(Readers, OrdersCompareAsUnsigned32BitAndTiesKeepKeyOrder)
{
    crdt::Document doc;
    // Writes the order keys directly, so that values outside the unsigned 32-bit range reach the
    // reader unchanged.
    auto workspaces = put_map(doc, crdt::ObjId::root(), root_key::workspaces);
    struct Row {
        char const* id;
        std::int64_t order;
    };
    // -1 is 0xffffffff as unsigned 32-bit; 4294967296 truncates to 0.
    for (Row row : { Row { "ws_peer", -1 }, Row { "ws_b", 1 }, Row { "ws_a", 1 }, Row { "ws_wrap", 4294967296 },
             Row { "ws_z", 0 } }) {
        auto map = put_map(doc, workspaces, row.id);
        put(doc, map, "order", row.order);
    }
    std::vector<std::string> ids;
    for (auto const& workspace : read_workspaces(doc))
        ids.push_back(workspace.id);
    // As compared, the orders are ws_wrap 0, ws_z 0, ws_a 1, ws_b 1 and ws_peer 4294967295. The
    // ties resolve by key, so "ws_wrap" comes before "ws_z", and ws_a before ws_b although ws_b
    // was written first. A signed comparison would put ws_peer first.
    EXPECT_EQ(ids, (std::vector<std::string> { "ws_wrap", "ws_z", "ws_a", "ws_b", "ws_peer" }));
}

TEST(Readers, ChannelsCategoriesAndPeopleReadTheirFields)
{
    crdt::Document doc;
    ASSERT_TRUE(upsert_category(doc, "cat_1", "ws_1", "Text", 0).has_value());
    ASSERT_TRUE(upsert_channel(doc, "c_voice", "ws_1", "cat_1", "Lounge", "", ChannelKind::Voice, 1).has_value());
    ASSERT_TRUE(upsert_channel(doc, "c_text", "ws_1", "cat_1", "general", "hello", ChannelKind::Text, 0).has_value());
    ASSERT_TRUE(set_channel_archived(doc, "c_text", true).has_value());
    ASSERT_TRUE(upsert_user(doc, "u_b", "Bea", "BE", 2, PersonStatus::Dnd).has_value());
    // The users map exists at this point because upsert_user has just created it, so a plain
    // lookup is enough. The u_a record added to it has only a status and an agent flag.
    auto users = get_map(doc, crdt::ObjId::root(), root_key::users).value();
    auto odd = put_map(doc, users, "u_a");
    put(doc, odd, "status", std::string("busy"));
    put(doc, odd, "agent", true);

    auto channels = read_channels(doc);
    ASSERT_EQ(channels.size(), 2u);
    // c_text comes first because its order is 0 and c_voice has 1, although c_voice was written
    // first. The expected value also carries the archived flag set separately above.
    EXPECT_EQ(channels[0], (Channel { "c_text", "ws_1", "cat_1", "general", "hello", ChannelKind::Text, 0, true, 0 }));
    EXPECT_EQ(channels[1].kind, ChannelKind::Voice);
    EXPECT_EQ(read_categories(doc), (std::vector<Category> { { "cat_1", "ws_1", "Text", 0, false } }));

    auto people = read_people(doc);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].id, "u_a") << "people come in ascending id order";
    EXPECT_EQ(people[0].status, PersonStatus::Online) << "unknown statuses read as online";
    EXPECT_TRUE(people[0].agent);
    EXPECT_EQ(people[1], (Person { "u_b", "Bea", "BE", 2, PersonStatus::Dnd, false }));
}

// One grouping case: reactions in stored order, and the groups expected from them in display
// order.
struct ReactionCase {
    char const* name;
    std::vector<Reaction> entries;
    std::vector<ReactionGroup> expected;
};

// Groups are ordered by number of distinct users, then by the emoji's UTF-8 bytes. In the tie case
// the heart starts with E2 and the other two with F0 9F, so it comes first; the eyes continue with
// 91 and the fire with 94, which settles the rest. Within a group, users stay in the order they
// first appear, so u_c precedes u_b in the last case.
TEST(Readers, ReactionsGroupByEmojiMostUsersFirst)
{
    ReactionCase const cases[] = {
        { "same user twice counts once", { { "👍", "u_a" }, { "👍", "u_a" } }, { { "👍", { "u_a" } } } },
        { "two users sort before one", { { "👍", "u_a" }, { "🎉", "u_b" }, { "🎉", "u_c" } },
            { { "🎉", { "u_b", "u_c" } }, { "👍", { "u_a" } } } },
        { "equal counts sort by emoji bytes", { { "🔥", "u_a" }, { "❤️", "u_a" }, { "👀", "u_b" } },
            { { "❤️", { "u_a" } }, { "👀", { "u_b" } }, { "🔥", { "u_a" } } } },
        { "empty emoji skipped, users in first-seen order",
            { { "", "u_a" }, { "👋", "u_c" }, { "👋", "u_b" }, { "👋", "u_c" } }, { { "👋", { "u_c", "u_b" } } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(group_reactions(c.entries), c.expected) << c.name;
}

TEST(Readers, MessageReadsEveryStoredPart)
{
    crdt::Document doc;
    auto map = raw_message(doc, "c_1", "m_1");
    put(doc, map, "author", std::string("u_a"));
    put(doc, map, "ts", std::int64_t { 1782471840 });
    put(doc, map, "parent", std::string("m_root"));
    put(doc, map, "edited", true);
    put(doc, map, "pinned", true);
    // The body is a text object, not a string value; the reader depends on that difference, as the
    // damaged-parts test shows with a string body.
    auto text = doc.put_object(map, "text", crdt::ObjType::Text).value();
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "hi @bot").has_value());
    auto reactions = raw_list(doc, map, "reactions");
    append_pair(doc, reactions, "emoji", "👍", "user", "u_b");
    // A stray string among the reaction maps must be passed over without losing the valid entry
    // before it, so exactly one group is expected below.
    ASSERT_TRUE(doc.insert(reactions, 1, std::string("not a map")).has_value());
    auto mentions = raw_list(doc, map, "mentions");
    auto mention = doc.insert_object(mentions, 0, crdt::ObjType::Map).value();
    put(doc, mention, "user", std::string("u_bot"));
    // In "hi @bot" the mention begins at index 3 and is 4 long, which covers "@bot".
    put(doc, mention, "start", std::int64_t { 3 });
    put(doc, mention, "len", std::int64_t { 4 });
    put(doc, mention, "agent", true);
    auto history = raw_list(doc, map, "history");
    auto version = doc.insert_object(history, 0, crdt::ObjType::Map).value();
    put(doc, version, "ts", std::int64_t { 5 });
    put(doc, version, "text", std::string("hi"));
    // The reference is stored as one JSON string under a single key, and the reader parses it into
    // a ResourceRef with its span.
    put(doc, map, "reference",
        std::string(
            R"({"kind":"chat.message","id":"m_0","label":"earlier","span":{"start":0,"end":2,"unit":"Bytes"}})"));

    auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    Message const& message = messages[0];
    EXPECT_EQ(message.id, "m_1");
    EXPECT_EQ(message.channel, "c_1");
    EXPECT_EQ(message.author, "u_a");
    EXPECT_EQ(message.ts, 1782471840);
    EXPECT_EQ(message.parent, "m_root");
    EXPECT_EQ(message.text, "hi @bot");
    EXPECT_TRUE(message.edited);
    EXPECT_TRUE(message.pinned);
    EXPECT_EQ(message.reactions, (std::vector<ReactionGroup> { { "👍", { "u_b" } } }));
    EXPECT_EQ(message.mentions, (std::vector<Mention> { { "u_bot", 3, 4, true } }));
    EXPECT_EQ(message.history, (std::vector<HistoryEntry> { { 5, "hi" } }));
    EXPECT_EQ(message.reference, (ResourceRef { "chat.message", "m_0", "earlier", Span { 0, 2, SpanUnit::Bytes } }));
    // Neither key was written, so both optionals must be empty rather than hold
    // default-constructed values.
    EXPECT_FALSE(message.attachment);
    EXPECT_FALSE(message.work);
}

TEST(Readers, DamagedMessagePartsReadAsDefaults)
{
    crdt::Document doc;
    auto plain = raw_message(doc, "c_1", "m_plain");
    // Three kinds of damage on one message: a string where a text object is expected, a present
    // but empty parent, and a reference that does not parse. None of them may drop the message
    // itself.
    put(doc, plain, "text", std::string("a plain string body"));
    put(doc, plain, "parent", std::string(""));
    put(doc, plain, "reference", std::string("{not json"));
    auto messages = ensure_map(doc, crdt::ObjId::root(), root_key::messages).value();
    auto list = get_list(doc, messages, "c_1").value();
    // The integer goes in at index 0, ahead of the real message, so a reader that stopped at the
    // first unusable entry would return nothing.
    ASSERT_TRUE(doc.insert(list, 0, std::int64_t { 7 }).has_value());

    auto read = read_messages(doc, "c_1");
    ASSERT_EQ(read.size(), 1u) << "list entries that are not maps are skipped";
    EXPECT_EQ(read[0].text, "");
    EXPECT_FALSE(read[0].parent) << "an empty parent means a top-level message";
    EXPECT_FALSE(read[0].reference);
}

// Describes an attachment by its raw keys, so that a case can leave some out; an empty expected
// value means the message reads as having no attachment.
struct AttachmentCase {
    char const* name;
    std::vector<std::pair<char const*, crdt::ScalarValue>> keys;
    std::optional<Attachment> expected;
};

// The key to the file contents is taken from "blob" and, when that is missing, from "path". Fields
// that are absent read as empty or zero: the "blob wins" case has no name or size and yields ""
// and 0.
TEST(Readers, AttachmentsByKindWithPathFallback)
{
    AttachmentCase const cases[] = {
        { "image",
            { { "kind", std::string("image") }, { "name", std::string("a.png") }, { "blob", std::string("k") },
                { "w", std::int64_t { 640 } }, { "h", std::int64_t { 360 } } },
            ImageAttachment { "a.png", "k", 640, 360 } },
        { "video",
            { { "kind", std::string("video") }, { "name", std::string("v.webm") }, { "blob", std::string("k") },
                { "w", std::int64_t { 1280 } }, { "h", std::int64_t { 720 } }, { "size", std::int64_t { 99 } } },
            VideoAttachment { "v.webm", "k", 1280, 720, 99 } },
        { "file with an older path",
            { { "kind", std::string("file") }, { "name", std::string("n.md") }, { "path", std::string("demo:n") },
                { "size", std::int64_t { 5 } } },
            FileAttachment { "n.md", "demo:n", 5 } },
        { "blob wins over path",
            { { "kind", std::string("file") }, { "blob", std::string("b") }, { "path", std::string("p") } },
            FileAttachment { "", "b", 0 } },
        { "unknown kind",
            { { "kind", std::string("audio") }, { "name", std::string("a.ogg") }, { "blob", std::string("k") } },
            std::nullopt },
    };
    for (auto const& c : cases) {
        // A new document per case means the same channel and message ids can be reused, and at(0)
        // is the message just built.
        crdt::Document doc;
        auto message = raw_message(doc, "c_1", "m_1");
        auto attachment = put_map(doc, message, "attachment");
        for (auto const& [key, value] : c.keys)
            put(doc, attachment, key, value);
        EXPECT_EQ(read_messages(doc, "c_1").at(0).attachment, c.expected) << c.name;
    }
}

TEST(Readers, VoiceMembersTalkingFirstThenById)
{
    crdt::Document doc;
    // Joins out of id order, so the expected order can only come from sorting.
    for (char const* user : { "u_c", "u_a", "u_d", "u_b" })
        ASSERT_TRUE(add_voice_member(doc, "c_v", user).has_value());
    ASSERT_TRUE(set_call_state(doc, "c_v", "u_d", { .talking = true }).has_value());
    ASSERT_TRUE(set_call_state(doc, "c_v", "u_b", { .talking = true, .muted = true }).has_value());
    ASSERT_TRUE(set_call_ticket(doc, "c_v", "u_a", "ticket-a").has_value());

    auto members = read_voice_members(doc, "c_v");
    std::vector<std::string> order;
    for (auto const& member : members)
        order.push_back(member.user);
    // u_b and u_d are talking and come first, by id; u_a and u_c follow, also by id. Being muted
    // does not move u_b. The index checks below rely on this order.
    EXPECT_EQ(order, (std::vector<std::string> { "u_b", "u_d", "u_a", "u_c" }));
    EXPECT_TRUE(members[0].muted);
    EXPECT_EQ(members[2].ticket, "ticket-a");
    EXPECT_FALSE(members[3].ticket) << "no ticket reads as none";
}

TEST(Readers, UnreadCountsTopLevelMessagesPastTheMarker)
{
    crdt::Document doc;
    for (int i = 0; i < 3; ++i)
        raw_message(doc, "c_1", "m_" + std::to_string(i));
    // A reply is stored in the same list as the top-level messages, so the list holds four entries
    // while only three may count as unread.
    auto reply = raw_message(doc, "c_1", "m_reply");
    put(doc, reply, "parent", std::string("m_0"));

    struct Row {
        std::optional<std::int64_t> marker;
        std::uint64_t unread;
    };
    // Unread is the three top-level messages minus the marker, held between 0 and 3: marker 1
    // gives 2, 10 gives 0 and -4 gives 3. The row without a marker must come first, because the
    // rows share one document and nothing removes a marker once set. The last row also moves the
    // marker back from 10, so a mark_read that kept the highest value would fail here.
    for (Row row : { Row { std::nullopt, 3 }, Row { 1, 2 }, Row { 3, 0 }, Row { 10, 0 }, Row { -4, 3 } }) {
        if (row.marker) {
            ASSERT_TRUE(mark_read(doc, "c_1", "u_me", *row.marker).has_value());
        }
        EXPECT_EQ(unread_count(doc, "c_1", "u_me"), row.unread) << "marker " << row.marker.value_or(-999);
        // The same number is computed a second way, from messages already read plus the stored
        // marker, so the two paths cannot drift apart unnoticed.
        EXPECT_EQ(unread_from(count_top_level(read_messages(doc, "c_1")), read_marker(doc, "c_1", "u_me")), row.unread);
    }
}

} // namespace
} // namespace document
