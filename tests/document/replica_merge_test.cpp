// Replicas that write into the same schema containers before they first meet
// (each making the container itself) see everything all of them wrote once
// they have merged: no container of one replica hides another's.

#include "src/document/agent_work_store.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace document {
namespace {

using testing::commit_heads;

std::string nth(char const* prefix, int i)
{
    return prefix + std::to_string(i);
}

// Wraps the assertion in a void function so that the short lambdas below can check a result in one
// expression. A failure is reported, but it only returns from here; the calling lambda carries on.
void ok(Result<void> const& result)
{
    ASSERT_TRUE(result.has_value());
}

// Returns a copy, not a pointer, because callers pass the temporary vector from read_messages,
// which is gone by the end of the statement. The first match wins if an id occurs twice.
std::optional<Message> find(std::vector<Message> const& messages, std::string_view id)
{
    for (auto const& message : messages) {
        if (message.id == id)
            return message;
    }
    return std::nullopt;
}

// One kind of container under test, with the three steps that the test at the end runs in order:
// base, write, check. Writes must differ by replica index wherever the check counts them.
struct Row {
    char const* container;
    // What every replica starts from (a common history); empty for fresh ones.
    std::function<void(crdt::Document&)> base;
    // Replica `i`'s own write, made before the replicas meet.
    std::function<void(crdt::Document&, int i)> write;
    // After the merge: every replica's write shows.
    std::function<void(crdt::Document const&, int replicas)> check;
};

// Builds the table of cases. The order of rows does not matter, since the test makes new documents
// for each one.
std::vector<Row> rows()
{
    // Common history for rows that need an existing channel: both replicas then hold the same
    // channel records, and only the containers made later are created apart.
    auto a_channel = [](crdt::Document& doc) {
        ok(upsert_channel(doc, "c_general", "ws", "", "general", "", ChannelKind::Text, 0));
        ok(upsert_channel(doc, "c_v", "ws", "", "voice", "", ChannelKind::Voice, 1));
    };
    // Captures a_channel by value because the lambda is stored in the returned rows and runs after
    // this function's locals are gone.
    auto a_message = [a_channel](crdt::Document& doc) {
        a_channel(doc);
        ok(insert_message(doc, "c_general", "m_root", NewMessage { .author = "u_0", .ts = 1, .text = "hello" }));
    };
    return {
        { "workspaces", {},
            [](auto& doc, int i) { ok(upsert_workspace(doc, nth("ws_", i), nth("Space ", i), "S", 0, i)); },
            [](auto const& doc, int n) { EXPECT_EQ(read_workspaces(doc).size(), std::size_t(n)); } },
        { "the same workspace record", {},
            [](auto& doc, int i) {
                // Each replica writes the same record with identical values, then its own
                // category. After merging there must be one workspace, not one per replica, with
                // all the categories still present.
                ok(upsert_workspace(doc, "ws_home", "My Workspace", "MW", 0, 0));
                ok(upsert_category(doc, nth("cat_", i), "ws_home", nth("Cat ", i), i));
            },
            [](auto const& doc, int n) {
                // Must be an assertion that stops the lambda, as the next line indexes the first
                // element.
                ASSERT_EQ(read_workspaces(doc).size(), 1u);
                EXPECT_EQ(read_workspaces(doc)[0].name, "My Workspace");
                EXPECT_EQ(read_categories(doc).size(), std::size_t(n));
            } },
        { "channels and their voice maps", {},
            [](auto& doc, int i) {
                // Each replica adds its own channel and then joins it, so the check can tell a
                // lost channel from a lost voice map.
                ok(upsert_channel(doc, nth("c_", i), "ws", "", nth("chan", i), "", ChannelKind::Voice, i));
                ok(add_voice_member(doc, nth("c_", i), nth("u_", i)));
            },
            [](auto const& doc, int n) {
                EXPECT_EQ(read_channels(doc).size(), std::size_t(n));
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(read_voice_members(doc, nth("c_", i)).size(), 1u) << i;
            } },
        { "users", {},
            [](auto& doc, int i) { ok(upsert_user(doc, nth("u_", i), nth("User ", i), "U", i, PersonStatus::Online)); },
            [](auto const& doc, int n) { EXPECT_EQ(read_people(doc).size(), std::size_t(n)); } },
        { "the messages of a channel", a_channel,
            [](auto& doc, int i) {
                // Ids are spaced by ten per replica so they never collide: replica 0 writes m_0 to
                // m_2, replica 1 writes m_10 to m_12. The check looks for the last one of each
                // batch as well as the total.
                for (int m = 0; m < 3; ++m)
                    ok(insert_message(doc, "c_general", nth("m_", 10 * i + m),
                        NewMessage { .author = nth("u_", i), .ts = m, .text = "x" }));
            },
            [](auto const& doc, int n) {
                auto messages = read_messages(doc, "c_general");
                EXPECT_EQ(messages.size(), std::size_t(3 * n));
                for (int i = 0; i < n; ++i)
                    EXPECT_TRUE(find(messages, nth("m_", 10 * i + 2))) << i;
                // None of these messages has a parent, so the top-level count must equal the full
                // number of messages.
                EXPECT_EQ(count_top_level(doc, "c_general"), std::uint64_t(3 * n));
            } },
        { "the first reactions of a message", a_message,
            [](auto& doc, int i) { ok(add_reaction(doc, "c_general", "m_root", i % 2 ? "👍" : "🎉", nth("u_", i))); },
            [](auto const& doc, int n) {
                auto message = find(read_messages(doc, "c_general"), "m_root");
                ASSERT_TRUE(message);
                // Replicas alternate between two emoji, so users are summed across groups. With
                // three replicas, 🎉 holds u_0 and u_2 while 👍 holds u_1, which adds up to 3.
                std::size_t users = 0;
                for (auto const& group : message->reactions)
                    users += group.users.size();
                EXPECT_EQ(users, std::size_t(n));
            } },
        { "the first edits of a message", a_message,
            [](auto& doc, int i) { ok(edit_message(doc, "c_general", "m_root", nth("hello ", i), 10 + i)); },
            [](auto const& doc, int n) {
                auto message = find(read_messages(doc, "c_general"), "m_root");
                ASSERT_TRUE(message);
                // The base message has no history, and each replica edits it once, so the merged
                // history must have one entry per replica. The text that results from the
                // concurrent edits is left unchecked.
                EXPECT_EQ(message->history.size(), std::size_t(n));
                EXPECT_TRUE(message->edited);
            } },
        { "an agent's work record", a_message,
            [](auto& doc, int i) {
                // All replicas write the work record of the same message with different values, so
                // only its presence is checked afterwards, not whose values remain.
                auto result = set_agent_work(doc, "c_general", "m_root",
                    AgentWork { WorkTaken {}, 5 + i, std::nullopt, {} }, "ok");
                ASSERT_TRUE(result.has_value());
            },
            [](auto const& doc, int) {
                auto message = find(read_messages(doc, "c_general"), "m_root");
                ASSERT_TRUE(message);
                EXPECT_TRUE(message->work);
            } },
        { "read markers", a_channel, [](auto& doc, int i) { ok(mark_read(doc, nth("c_", i), "u_me", i + 1)); },
            [](auto const& doc, int n) {
                // Markers are i + 1 rather than i, so a marker that was lost cannot be mistaken
                // for a stored zero.
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(read_marker(doc, nth("c_", i), "u_me"), i + 1) << i;
            } },
        { "the members of a call", a_channel, [](auto& doc, int i) { ok(add_voice_member(doc, "c_v", nth("u_", i))); },
            [](auto const& doc, int n) { EXPECT_EQ(read_voice_members(doc, "c_v").size(), std::size_t(n)); } },
        { "drafts", a_channel,
            [](auto& doc, int i) { ok(set_draft(doc, nth("u_", i), "c_general", nth("typing ", i))); },
            [](auto const& doc, int n) {
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(read_draft(doc, nth("u_", i), "c_general"), nth("typing ", i)) << i;
            } },
    };
}

// Runs each row with two and then three replicas. Three adds the case where a container made by
// one replica meets two others made independently.
TEST(ReplicaMerge, WritesIntoContainersMadeApartAllShow)
{
    for (Row const& row : rows()) {
        for (int count : { 2, 3 }) {
            SCOPED_TRACE(std::string(row.container) + ", " + std::to_string(count) + " replicas");
            crdt::Document base;
            if (row.base)
                row.base(base);
            // Commits the common history before any fork, so that the forks share it as the same
            // changes rather than as look-alike records of their own.
            commit_heads(base);
            std::vector<crdt::Document> replicas;
            for (int i = 0; i < count; ++i) {
                // Fresh replicas have nothing in common; the others share the base.
                replicas.push_back(row.base ? base.fork() : crdt::Document());
                // The write goes to the replica already stored in the vector, so the document that
                // is later merged is the one written to.
                row.write(replicas.back(), i);
                commit_heads(replicas.back());
            }
            // Replica 0 has all writes after merging the others in the first round, and each later
            // one picks up the rest the same way. The second round therefore merges documents with
            // nothing new to offer, which must not duplicate or drop entries.
            for (int round = 0; round < 2; ++round) {
                for (auto& to : replicas) {
                    for (auto& from : replicas) {
                        if (&to != &from) {
                            ASSERT_TRUE(to.merge(from).has_value());
                        }
                    }
                }
            }
            // Every replica is checked, not just the first, because each one merged the others in
            // a different order and must still show the same result.
            for (auto const& replica : replicas)
                row.check(replica, count);
        }
    }
}

} // namespace
} // namespace document
