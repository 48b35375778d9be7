// Damaged and random documents: readers never fail and writers repair what
// they need. Seeded, so any failure reproduces.

#include "src/document/access.h"
#include "src/document/agent_work_store.h"
#include "src/document/demo_seed.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <gtest/gtest.h>

#include <random>

namespace document {
namespace {

// Puts a string under each root key listed, then runs the readers, the demo seeding and the other
// writers over the result. The seeded key is damaged as well, and the demo must still be written
// in full, so a string there may not pass for a demo already seeded.
TEST(Robustness, WritersReplaceDamagedRootValues)
{
    crdt::Document doc;
    for (std::string_view root : { root_key::workspaces, root_key::categories, root_key::channels, root_key::messages,
             root_key::users, root_key::drafts, root_key::voice, root_key::read, root_key::seeded })
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), root, std::string("garbage")).has_value());
    // These reads come before the seeding, while the roots still hold strings, and must give empty
    // results instead of failing.
    EXPECT_TRUE(read_workspaces(doc).empty());
    EXPECT_TRUE(read_messages(doc, "c_crit").empty());

    ASSERT_TRUE(seed_demo(doc).has_value());
    EXPECT_EQ(read_workspaces(doc).size(), 3u);
    EXPECT_EQ(read_messages(doc, "c_crit").size(), 11u);
    EXPECT_EQ(read_voice_members(doc, "c_huddle").size(), 3u);
    // The draft and the read marker go under two more of the roots that were overwritten above, so
    // reading them back shows that those roots work again as well.
    ASSERT_TRUE(set_draft(doc, "u_me", "c_crit", "draft").has_value());
    ASSERT_TRUE(mark_read(doc, "c_crit", "u_me", 2).has_value());
    EXPECT_EQ(read_draft(doc, "u_me", "c_crit"), "draft");
    // With the marker at 2, 6 of the 11 messages counted above are still unread for u_me.
    EXPECT_EQ(unread_count(doc, "c_crit", "u_me"), 6u);
}

// Random writes of every kind under the keys the schema uses, at any depth.
crdt::Document random_document(std::mt19937& rng)
{
    // The pool mixes root keys, ids and field names, and any of them can be drawn for any map. A
    // write therefore often lands where a reader looks, but with the wrong type or at the wrong
    // depth. A key added to the schema is exercised here once it is added to this list.
    static char const* const keys[] = { "workspaces", "categories", "channels", "messages", "users", "voice", "read",
        "drafts", "c_1", "c_2", "m_1", "u_1", "id", "parent", "author", "ts", "text", "edited", "reactions", "mentions",
        "history", "attachment", "kind", "path", "blob", "w", "h", "size", "reference", "pinned", "work", "transition",
        "state", "since", "reasoning", "trace", "present", "sequence", "outcome", "order", "talking", "ticket",
        "12345678" };
    // Some of these are whole JSON objects and some are not, such as the lone brace, so fields
    // that hold JSON get both text that parses and text that doesn't.
    static char const* const strings[] = { "", "image", "video", "file", "voice", "m_1", "c_1", "vuma-demo://x",
        "refused", "{", "null", R"({"state":{"state":"taken"},"since":1})", R"({"outcome":"asked"})",
        R"({"kind":"k","id":"i","label":"l","span":null})" };
    crdt::Document doc;
    // Holds the root from the start, so there is a map to pick even before the first object is
    // made.
    std::vector<crdt::ObjId> maps { crdt::ObjId::root() };
    std::vector<crdt::ObjId> lists;
    auto pick = [&](auto const& pool) -> auto const&
    {
        // The pool must not be empty: a size of 0 less 1 wraps to the largest size_t and the index
        // would run far past the end.
        return pool[std::uniform_int_distribution<std::size_t>(0, std::size(pool) - 1)(rng)];
    };
    auto scalar = [&]() -> crdt::ScalarValue {
        switch (rng() % 6) {
        case 0:
            return std::string(pick(strings));
        case 1:
            // The cast to 32 bits turns the upper half of the draws into negative numbers.
            return static_cast<std::int64_t>(static_cast<std::int32_t>(rng()));
        case 2:
            // The shift pushes values past the signed range: a draw of 1 gives 8589934592, and a
            // draw with bit 30 set gives 2^63 or more, which no int64 can hold.
            return static_cast<std::uint64_t>(rng()) << 33;
        case 3:
            // More than nine in ten of these lie outside the int64 range of about 9.2e18 either
            // way, so a reader can't simply cast them to an integer.
            return std::uniform_real_distribution<double>(-1e20, 1e20)(rng);
        case 4:
            return (rng() & 1) != 0;
        default:
            return crdt::Null {};
        }
    };
    for (int op = 0; op < 120; ++op) {
        // The check for an empty list pool must come first, because pick needs at least one entry.
        bool into_list = !lists.empty() && rng() % 4 == 0;
        auto type = static_cast<crdt::ObjType>(rng() % 3);
        bool object = rng() % 2 == 0;
        if (into_list) {
            crdt::ObjId list = pick(lists);
            if (object) {
                // Only maps made inside a list are remembered. A list or text object made here
                // stays empty, since nothing can pick it later.
                if (auto made = doc.insert_object(list, doc.length(list), type); made && type == crdt::ObjType::Map)
                    maps.push_back(*made);
            } else {
                (void)doc.insert(list, doc.length(list), scalar());
            }
            continue;
        }
        crdt::ObjId map = pick(maps);
        char const* key = pick(keys);
        if (!object) {
            (void)doc.put(map, key, scalar());
            continue;
        }
        auto made = doc.put_object(map, key, type);
        // A refused write is skipped, not reported: the aim is a varied document, and the loop
        // doesn't depend on any single step.
        if (!made)
            continue;
        if (type == crdt::ObjType::Map)
            maps.push_back(*made);
        else if (type == crdt::ObjType::List)
            lists.push_back(*made);
        else
            (void)doc.splice_text(*made, 0, 0, pick(strings));
    }
    return doc;
}

// Reads each random document first, so the readers meet the damage before a writer has touched it,
// then runs the writers over the same document.
TEST(Robustness, RandomDocumentsReadAndAcceptMutations)
{
    // One generator serves all the rounds, so a round depends on the draws of those before it and
    // can't be replayed alone with this seed.
    std::mt19937 rng(20260626);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        crdt::Document doc = random_document(rng);
        (void)read_workspaces(doc);
        (void)read_categories(doc);
        (void)read_channels(doc);
        (void)read_people(doc);
        for (char const* channel : { "c_1", "c_2", "m_1" }) {
            (void)read_messages(doc, channel);
            (void)read_voice_members(doc, channel);
            (void)read_draft(doc, "u_1", channel);
            (void)unread_count(doc, channel, "u_1");
        }
        // Writers repair whatever they find in their way.
        ASSERT_TRUE(upsert_channel(doc, "c_1", "ws", "", "one", "", ChannelKind::Voice, 0).has_value());
        // The key m_new is not in the random pool, so what is read back under it comes from these
        // writers. The order matters: the reaction and the edit need the message to be there.
        ASSERT_TRUE(insert_message(doc, "c_1", "m_new", NewMessage { .author = "u_1", .text = "hi" }).has_value());
        ASSERT_TRUE(add_reaction(doc, "c_1", "m_new", "👍", "u_1").has_value());
        ASSERT_TRUE(edit_message(doc, "c_1", "m_new", "hello", 2).has_value());
        // Unlike m_new, m_1 may already be in the document with any type, or be absent. The call
        // has to succeed in each case.
        ASSERT_TRUE(
            set_agent_work(doc, "c_1", "m_1", AgentWork { WorkTaken {}, 1, std::nullopt, {} }, "ok").has_value());
        ASSERT_TRUE(add_voice_member(doc, "c_1", "u_1").has_value());
        ASSERT_TRUE(mark_read(doc, "c_1", "u_1", 1).has_value());
        ASSERT_TRUE(set_draft(doc, "u_1", "c_1", "draft").has_value());
        ASSERT_TRUE(fix_demo_attachments(doc).has_value());
        bool found = false;
        for (auto const& message : read_messages(doc, "c_1"))
            found = found || (message.id == "m_new" && message.text == "hello" && message.reactions.size() == 1);
        // The message must show the edited text and exactly one reaction, in spite of what the
        // random writes left around it.
        EXPECT_TRUE(found);
        EXPECT_EQ(read_draft(doc, "u_1", "c_1"), "draft");
    }
}

TEST(Robustness, MangledJsonNeverCrashesTheParsers)
{
    std::string const seeds[] = {
        agent_work_to_json(AgentWork { WorkDoing { "d", "a" }, 5, AgentReasoning { AgentRoute::Floor, "w" },
            { AgentStep { "s", 1, "r", "l", StepRefused { "no" } } } }),
        R"({"kind":"chat.message","id":"m_1","label":"x","span":{"start":1,"end":2,"unit":"Chars"}})",
    };
    std::mt19937 rng(7);
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[round % 2];
        // One to four edits build on each other. The loop stops once the text is empty, as taking
        // a remainder by its size would then divide by zero.
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !text.empty(); --edits) {
            std::size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0:
                // Any byte can appear, including a zero byte or one that breaks the UTF-8.
                text[at] = static_cast<char>(rng());
                break;
            case 1:
                text.erase(at, 1 + rng() % 8);
                break;
            case 2:
                // The literal holds 12 characters, so the remainder reaches each of them but not
                // the terminating zero.
                text.insert(at, 1, "{}[]\",:0-e\\u"[rng() % 12]);
                break;
            default:
                text.resize(at);
                break;
            }
        }
        if (auto work = agent_work_from_json(text)) {
            ++parsed;
            // What a parser accepts must survive being written and parsed again without change.
            // Both parsers see each text, whichever seed it came from.
            EXPECT_EQ(agent_work_from_json(agent_work_to_json(*work)), work);
        }
        if (auto ref = resource_ref_from_json(text)) {
            ++parsed;
            EXPECT_EQ(resource_ref_from_json(resource_ref_to_json(*ref)), ref);
        }
        (void)agent_step_outcome_from_json(text);
        (void)agent_reasoning_from_json(text);
        (void)stored_agent_transition_from_json(text);
    }
    // Guards against a test that passes because the parsers refuse everything, in which case the
    // round trips above would never run.
    EXPECT_GT(parsed, 0) << "the mutations should leave some inputs valid";
}

} // namespace
} // namespace document
