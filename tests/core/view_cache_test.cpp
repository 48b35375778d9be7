// The refresh that reuses what it read before must give exactly the lists of
// a refresh that reads everything, whatever changed in between.

#include "src/core/view_refresh.h"

#include "src/document/access.h"
#include "tests/core/app_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace core {
namespace {

using namespace core::testing;
using document::ChannelKind;

// One view under test: the selection and the lists built for it. Both outlive a single refresh, so
// the next call starts from whatever the last one left, which is what gives a cached run something
// to reuse.
struct Refreshed {
    std::string current_workspace = "ws_a";
    std::string context_workspace = "ws_a";
    std::string current_channel = "c_a1";
    ViewLists lists;

    // A null cache picks the overload that reads everything, so the same code drives both sides of
    // a comparison. A non-null cache must be the one used for this object's earlier refreshes if
    // reuse is to be exercised.
    void refresh(crdt::Document const& doc, LocalPresence const& presence, ViewCache* cache)
    {
        Selection selection { current_workspace, context_workspace, current_channel };
        if (cache)
            refresh_view(doc, presence, selection, lists, *cache);
        else
            refresh_view(doc, presence, selection, lists);
    }
};

// A span has no equality operator, so the messages are copied into a vector that can be compared
// by value.
std::vector<document::Message> messages_of(std::span<document::Message const> messages)
{
    return { messages.begin(), messages.end() };
}

// Compares by value throughout: the two runs build their own channel entries, so comparing the
// entry pointers would fail even when the contents agree. The selection is compared too, since a
// refresh may repair it.
void expect_same_lists(Refreshed const& incremental, Refreshed const& full)
{
    EXPECT_EQ(incremental.current_workspace, full.current_workspace);
    EXPECT_EQ(incremental.context_workspace, full.context_workspace);
    EXPECT_EQ(incremental.current_channel, full.current_channel);
    auto const& a = incremental.lists;
    auto const& b = full.lists;
    EXPECT_EQ(a.workspaces, b.workspaces);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.categories, b.categories);
    EXPECT_EQ(messages_of(a.current_messages), messages_of(b.current_messages));
    // The loop indexes both lists with one counter, so a size mismatch has to stop here. The
    // assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(a.channel_messages.size(), b.channel_messages.size());
    for (std::size_t i = 0; i < a.channel_messages.size(); ++i) {
        EXPECT_EQ(a.channel_messages[i]->messages, b.channel_messages[i]->messages) << a.channels[i].id;
        EXPECT_EQ(a.channel_messages[i]->top_level, b.channel_messages[i]->top_level) << a.channels[i].id;
        EXPECT_EQ(a.channel_messages[i]->people, b.channel_messages[i]->people) << a.channels[i].id;
    }
    EXPECT_EQ(a.people, b.people);
    EXPECT_EQ(a.voice_participants, b.voice_participants);
    EXPECT_EQ(a.workspace_people, b.workspace_people);
}

// The channels not on screen keep only a count and their people: both must
// be what the channel's records, read in full, say.
void expect_summaries_match_records(crdt::Document const& doc, ViewLists const& lists)
{
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        auto records = document::read_messages(doc, lists.channels[i].id);
        // The set drops duplicates and sorts, so the cached people must be unique and in ascending
        // order as well as complete. Someone who wrote two messages and also reacted counts once.
        std::set<std::string> people;
        for (auto const& message : records) {
            people.insert(message.author);
            for (auto const& group : message.reactions)
                people.insert(group.users.begin(), group.users.end());
            for (auto const& mention : message.mentions)
                people.insert(mention.user);
        }
        auto const& cached = *lists.channel_messages[i];
        EXPECT_EQ(cached.top_level, document::count_top_level(records)) << lists.channels[i].id;
        EXPECT_EQ(cached.people, std::vector<std::string>(people.begin(), people.end())) << lists.channels[i].id;
    }
}

// Without a parent the message is top-level; with a parent's id it is a reply in that message's
// thread. The fixed timestamp keeps runs repeatable.
document::NewMessage note(std::string author, std::string text, std::optional<std::string> parent = std::nullopt)
{
    document::NewMessage message;
    message.author = std::move(author);
    message.ts = 1700000100;
    message.text = std::move(text);
    message.parent = std::move(parent);
    return message;
}

// Two workspaces with a few channels and messages, committed.
crdt::Document fixture()
{
    crdt::Document doc;
    add_workspace(doc, "ws_a", 0);
    add_workspace(doc, "ws_b", 1);
    add_channel(doc, "c_a1", "ws_a", 0);
    add_channel(doc, "c_a2", "ws_a", 1);
    add_channel(doc, "c_a_voice", "ws_a", 2, ChannelKind::Voice);
    add_channel(doc, "c_b1", "ws_b", 0);
    add_person(doc, "u_bob", "Bob");
    add_person(doc, "u_cy", "Cy");
    // Each text channel gets four messages, numbered 0 to 3. The reply added after the loop makes
    // c_a1 hold five records from two authors, while c_a2 and c_b1 keep four from u_cy alone.
    for (int i = 0; i < 4; ++i) {
        add_message(doc, "c_a1", "m_a1_" + std::to_string(i), "u_bob");
        add_message(doc, "c_a2", "m_a2_" + std::to_string(i), "u_cy");
        add_message(doc, "c_b1", "m_b1_" + std::to_string(i), "u_cy");
    }
    add_message(doc, "c_a1", "m_a1_reply", "u_cy", "m_a1_0");
    doc.commit();
    return doc;
}

// Walks one document through a chain of changes and, after each, compares a long-lived cached view
// with a freshly built one. A stale cache entry shows up at the step that should have replaced it,
// or at a later one.
TEST(ViewCache, IncrementalRefreshEqualsAFullOneAfterEveryKindOfChange)
{
    crdt::Document doc = fixture();
    // Forked before any step runs, so it shares the fixture's messages but knows none of the later
    // changes. The merge further down therefore joins two histories that have diverged.
    crdt::Document peer = doc.fork();
    LocalPresence presence { ada(), {}, {}, {} };
    struct Step {
        char const* what;
        std::function<void(crdt::Document&)> change;
        // False leaves the change pending, so the refresh is also checked against a document with
        // uncommitted work, and the following step has something to roll back.
        bool commit = true;
    };
    // The order matters, because the steps build on each other: m_new1 is inserted first and
    // deleted later as the last message of c_a1, and c_a3 is added to ws_a before it moves to
    // ws_b.
    Step const steps[] = {
        { "new message in the open channel",
            [](auto& d) { expect_ok(document::insert_message(d, "c_a1", "m_new1", note("u_bob", "new"))); } },
        { "new message elsewhere",
            [](auto& d) { expect_ok(document::insert_message(d, "c_b1", "m_new2", note("u_zed", "hi"))); } },
        { "thread reply",
            [](auto& d) { expect_ok(document::insert_message(d, "c_a2", "m_new3", note("u_ann", "re", "m_a2_1"))); } },
        { "edit", [](auto& d) { expect_ok(document::edit_message(d, "c_a1", "m_a1_2", "changed text", 1700000200)); } },
        { "reaction", [](auto& d) { expect_ok(document::add_reaction(d, "c_a2", "m_a2_0", "🎉", "u_rex")); } },
        { "second reaction", [](auto& d) { expect_ok(document::add_reaction(d, "c_a2", "m_a2_0", "🎉", "u_bob")); } },
        { "reaction removed",
            [](auto& d) { expect_ok(document::remove_reaction(d, "c_a2", "m_a2_0", "🎉", "u_rex")); } },
        { "pin", [](auto& d) { expect_ok(document::set_pinned(d, "c_a1", "m_a1_1", true)); } },
        { "delete in the middle", [](auto& d) { expect_ok(document::delete_message(d, "c_a1", "m_a1_1")); } },
        { "delete the last", [](auto& d) { expect_ok(document::delete_message(d, "c_a1", "m_new1")); } },
        { "read marker", [](auto& d) { expect_ok(document::mark_read(d, "c_a2", "u_ada", 2)); } },
        { "draft", [](auto& d) { expect_ok(document::set_draft(d, "u_ada", "c_a1", "typing…")); } },
        { "voice member", [](auto& d) { expect_ok(document::add_voice_member(d, "c_a_voice", "u_voice")); } },
        { "channel added",
            [](auto& d) {
                // The channel and its first message arrive in one step, so a single refresh meets
                // a channel that has no earlier entry and is not empty.
                add_channel(d, "c_a3", "ws_a", 3);
                expect_ok(document::insert_message(d, "c_a3", "m_a3", note("u_new", "first")));
            } },
        { "channel archived", [](auto& d) { expect_ok(document::set_channel_archived(d, "c_a2", true)); } },
        { "channel moved to the other workspace", [](auto& d) { add_channel(d, "c_a3", "ws_b", 4); } },
        { "received change",
            [&peer](auto& d) {
                // One merge touches c_a1 and c_b1 together, with an insertion in one and an edit
                // in the other, so a refresh that noticed just one changed channel would fail
                // here.
                expect_ok(document::insert_message(peer, "c_a1", "m_peer", note("u_peer", "from afar")));
                expect_ok(document::edit_message(peer, "c_b1", "m_b1_3", "edited afar", 1700000300));
                peer.commit();
                ASSERT_TRUE(d.merge(peer).has_value());
            } },
        { "uncommitted message",
            [](auto& d) { expect_ok(document::insert_message(d, "c_a1", "m_pending", note("u_bob", "maybe"))); },
            false },
        { "rollback", [](auto& d) { d.rollback(); } },
        { "open channel deleted", [](auto& d) { expect_ok(document::delete_channel(d, "c_a1")); } },
        { "workspace gone",
            [](auto& d) {
                auto workspaces = document::get_map(d, crdt::ObjId::root(), document::root_key::workspaces);
                ASSERT_TRUE(d.remove(*workspaces, "ws_a").has_value());
            } },
    };

    ViewCache cache;
    Refreshed incremental;
    // Fills the cache before the first step, so that even the first change is met by a refresh
    // with something to reuse.
    incremental.refresh(doc, presence, &cache);
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(doc);
        if (step.commit)
            doc.commit();
        incremental.refresh(doc, presence, &cache);
        // Built anew for every step, so nothing from an earlier refresh can hide a difference.
        Refreshed full;
        full.current_workspace = incremental.current_workspace;
        full.context_workspace = incremental.context_workspace;
        full.current_channel = incremental.current_channel;
        // The incremental run may have repaired the selection; the full one
        // starts from that outcome, which a repair leaves as it is.
        full.refresh(doc, presence, nullptr);
        expect_same_lists(incremental, full);
        expect_summaries_match_records(doc, incremental.lists);
    }
    // The table reached the states it means to check.
    EXPECT_EQ(incremental.lists.find_channel("c_a3")->workspace, "ws_b");
    EXPECT_EQ(incremental.lists.find_channel("c_a1"), nullptr);
}

// Equal lists alone would not show that anything was reused, so this test compares the entry
// pointers: the same pointer means the entry was kept, a different one that it was replaced.
TEST(ViewCache, ReadsAgainOnlyTheChannelsThatChanged)
{
    crdt::Document doc = fixture();
    LocalPresence presence { ada(), {}, {}, {} };
    ViewCache cache;
    Refreshed out;
    out.refresh(doc, presence, &cache);
    // Copies the pointers, not the lists behind them, so later refreshes can be checked for
    // identity.
    auto before = out.lists.channel_messages;
    // Subtracting the start of the channel array from the found element gives its index. The id
    // must be in the list, and the index fits the earlier copy as well because this test never
    // adds, removes or reorders channels.
    auto index_of = [&](std::string_view id) {
        return static_cast<std::size_t>(out.lists.find_channel(id) - out.lists.channels.data());
    };

    // Typing, reading and calls live outside the message lists.
    expect_ok(document::set_draft(doc, "u_ada", "c_a1", "a keystroke"));
    expect_ok(document::mark_read(doc, "c_a2", "u_ada", 1));
    expect_ok(document::add_voice_member(doc, "c_a_voice", "u_bob"));
    out.refresh(doc, presence, &cache);
    EXPECT_EQ(out.lists.channel_messages, before);
    // The open channel's messages are a view into its cached entry, so the same address shows that
    // they were not copied.
    EXPECT_EQ(out.lists.current_messages.data(), before[index_of("c_a1")]->messages.data());

    // A new message replaces its own channel's entry only; a channel not on
    // screen is summed up, not read.
    expect_ok(document::insert_message(doc, "c_a2", "m_more", note("u_new", "more")));
    out.refresh(doc, presence, &cache);
    for (auto const& channel : out.lists.channels) {
        auto i = index_of(channel.id);
        if (channel.id == "c_a2")
            EXPECT_NE(out.lists.channel_messages[i], before[i]);
        else
            EXPECT_EQ(out.lists.channel_messages[i], before[i]) << channel.id;
    }
    auto const& other = *out.lists.channel_messages[index_of("c_a2")];
    EXPECT_TRUE(other.messages.empty());
    // Four messages from the fixture plus the new one make five, none of them a reply. The people
    // are u_cy, who wrote the first four, and u_new.
    EXPECT_EQ(other.top_level, 5u);
    EXPECT_EQ(other.people, (std::vector<std::string> { "u_cy", "u_new" }));

    // In the open channel the records read before are kept.
    auto open_before = before[index_of("c_a1")]->messages;
    expect_ok(document::insert_message(doc, "c_a1", "m_open", note("u_bob", "in view")));
    out.refresh(doc, presence, &cache);
    auto const& kept = out.lists.channel_messages[index_of("c_a1")]->messages;
    // Five records become six. The size has to be right before the last one is cut off; the rest
    // must then equal the earlier records in the same order, with the new message at the end.
    ASSERT_EQ(kept.size(), open_before.size() + 1);
    EXPECT_EQ(std::vector(kept.begin(), kept.end() - 1), open_before);
}

} // namespace
} // namespace core
