/*
 * Checks that refresh_view repairs a stale selection and rebuilds the view lists from a document.
 * Every test starts from two_workspaces, whose channel orders, kinds and archived flags decide
 * which channel a repair may pick, adds what it needs, and passes the document through refresh.
 * The selection and lists that come back show the document as it was at that call, so a test that
 * writes more has to refresh again before it compares. Covered are the selection, unread counts,
 * the order of messages across channels and who is listed as a workspace's people.
 */
#include "src/core/view_refresh.h"

#include "tests/core/app_test_support.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace core::testing;
using document::ChannelKind;

// Holds the ids after the call next to the lists, since refresh_view corrects the selection in
// place and a test compares both.
struct Refreshed {
    std::string current_workspace;
    std::string context_workspace;
    std::string current_channel;
    ViewLists lists;
};

// The default presence is Ada with nothing else set; a test passes its own when the local user has
// further ids.
Refreshed refresh(crdt::Document const& doc, std::string workspace, std::string context, std::string channel,
    LocalPresence const& presence = { ada(), {}, {}, {} })
{
    Refreshed out { std::move(workspace), std::move(context), std::move(channel), {} };
    // Selection is built from the fields of out, so a corrected context or channel shows up in the
    // returned struct. The parameters themselves were moved from on the line above and no longer
    // hold the ids.
    refresh_view(doc, presence, Selection { out.current_workspace, out.context_workspace, out.current_channel },
        out.lists);
    return out;
}

// Keeps the order of the list, so comparing ids checks sorting and duplicates as well as
// membership.
std::vector<std::string> people_ids(std::vector<document::Person> const& people)
{
    std::vector<std::string> ids;
    for (auto const& person : people)
        ids.push_back(person.id);
    return ids;
}

// Two workspaces: ws_a with a voice channel first by order, an archived text
// channel and two text channels; ws_b with only a voice and an archived
// channel.
crdt::Document two_workspaces()
{
    crdt::Document doc;
    add_workspace(doc, "ws_a", 0);
    add_workspace(doc, "ws_b", 1);
    // Orders 0 and 1 go to channels that must not be picked, so a repair that took the lowest
    // order without looking at kind and archived state would fail.
    add_channel(doc, "c_a_voice", "ws_a", 0, ChannelKind::Voice);
    add_channel(doc, "c_a_archived", "ws_a", 1);
    expect_ok(document::set_channel_archived(doc, "c_a_archived", true));
    // Added before c_a_first although its order is higher, 3 against 2, so picking by insertion
    // order would give the wrong channel.
    add_channel(doc, "c_a_second", "ws_a", 3);
    add_channel(doc, "c_a_first", "ws_a", 2);
    add_channel(doc, "c_b_voice", "ws_b", 0, ChannelKind::Voice);
    add_channel(doc, "c_b_archived", "ws_b", 1);
    expect_ok(document::set_channel_archived(doc, "c_b_archived", true));
    return doc;
}

TEST(ViewRefresh, RepairsTheSelectionByTheRules)
{
    crdt::Document doc = two_workspaces();
    struct Case {
        char const* what;
        std::string workspace, context, channel;
        std::string want_context, want_channel;
    };
    // The channel is judged against the current workspace, not the context. With ws_gone as both,
    // the context becomes ws_a, yet the channel stays empty although ws_a could offer c_a_first,
    // because ws_gone has no channels.
    std::vector<Case> cases {
        { "no channel: first open text channel by order, voice skipped", "ws_a", "ws_a", "", "ws_a", "c_a_first" },
        { "a channel of another workspace is replaced", "ws_a", "ws_a", "c_b_voice", "ws_a", "c_a_first" },
        { "a channel that no longer exists is replaced", "ws_a", "ws_a", "c_gone", "ws_a", "c_a_first" },
        { "the archived current channel stays current", "ws_a", "ws_a", "c_a_archived", "ws_a", "c_a_archived" },
        { "a voice channel of the workspace stays current", "ws_a", "ws_a", "c_a_voice", "ws_a", "c_a_voice" },
        { "no open text channel: the channel stays, even foreign", "ws_b", "ws_b", "c_a_first", "ws_b", "c_a_first" },
        { "no open text channel: empty stays empty", "ws_b", "ws_b", "", "ws_b", "" },
        { "a missing context becomes the current workspace", "ws_b", "ws_gone", "", "ws_b", "" },
        { "a missing context and workspace: the first workspace", "ws_gone", "ws_gone", "", "ws_a", "" },
        { "an existing context stays", "ws_a", "ws_b", "c_a_first", "ws_b", "c_a_first" },
    };
    for (auto const& c : cases) {
        auto out = refresh(doc, c.workspace, c.context, c.channel);
        // The current workspace is expected back unchanged in each case, even when it does not
        // exist: ws_gone stays ws_gone.
        EXPECT_EQ(out.current_workspace, c.workspace) << c.what;
        EXPECT_EQ(out.context_workspace, c.want_context) << c.what;
        EXPECT_EQ(out.current_channel, c.want_channel) << c.what;
    }

    // Without workspaces there is nothing to fall back to, so the unknown ids survive. The people
    // list still holds the local user.
    crdt::Document empty;
    auto out = refresh(empty, "ws_x", "ws_y", "c_z");
    EXPECT_EQ(out.context_workspace, "ws_y");
    EXPECT_EQ(out.current_channel, "c_z");
    EXPECT_TRUE(out.lists.workspaces.empty());
    EXPECT_EQ(people_ids(out.lists.workspace_people), (std::vector<std::string> { "u_ada" }));
}

TEST(ViewRefresh, CountsUnreadTopLevelMessagesExceptInTheOpenChannel)
{
    crdt::Document doc = two_workspaces();
    // Each channel gets three top-level messages and one reply to the first, so a count that
    // included replies would be one too high.
    for (auto const* channel : { "c_a_first", "c_a_second" }) {
        add_message(doc, channel, std::string("m_1_") + channel, "u_bob");
        add_message(doc, channel, std::string("m_2_") + channel, "u_bob");
        add_message(doc, channel, std::string("m_3_") + channel, "u_bob");
        add_message(doc, channel, std::string("m_r_") + channel, "u_bob", std::string("m_1_") + channel);
    }
    // Ada has read one of three messages in both channels, but only the channel that is not open
    // shows the rest: 3 - 1 = 2.
    expect_ok(document::mark_read(doc, "c_a_first", "u_ada", 1));
    expect_ok(document::mark_read(doc, "c_a_second", "u_ada", 1));
    expect_ok(document::mark_read(doc, "c_a_second", "u_bob", 3)); // someone else's marker

    auto out = refresh(doc, "ws_a", "ws_a", "c_a_first");
    EXPECT_EQ(out.lists.find_channel("c_a_first")->unread, 0u); // open, though its marker lags
    EXPECT_EQ(out.lists.find_channel("c_a_second")->unread, 2u);
    // Message lists include replies, unlike the unread count: 3 + 1 = 4 in the open channel and 8
    // over both.
    EXPECT_EQ(out.lists.current_messages.size(), 4u);
    EXPECT_EQ(all_messages(doc, out.lists).size(), 8u);

    expect_ok(document::mark_read(doc, "c_a_second", "u_ada", 40)); // ahead of the list: never below zero
    EXPECT_EQ(refresh(doc, "ws_a", "ws_a", "c_a_first").lists.find_channel("c_a_second")->unread, 0u);
}

TEST(ViewRefresh, ListsAllMessagesChannelByChannel)
{
    crdt::Document doc = two_workspaces();
    // An open text channel in the other workspace: the combined list must reach beyond the current
    // one.
    add_channel(doc, "c_b_text", "ws_b", 5);
    add_message(doc, "c_b_text", "m_b", "u_bob");
    add_message(doc, "c_a_second", "m_a2", "u_bob");
    add_message(doc, "c_a_first", "m_a1", "u_bob");
    add_message(doc, "c_a_first", "m_a1_reply", "u_bob", "m_a1");

    auto out = refresh(doc, "ws_a", "ws_a", "c_a_first");
    std::vector<std::string> expected;
    // The expected order is taken from the refreshed channel list itself, then from the reading
    // order within each channel.
    for (auto const& channel : out.lists.channels) {
        for (auto const& message : document::read_messages(doc, channel.id))
            expected.push_back(message.id);
    }
    std::vector<std::string> got;
    for (auto const& message : all_messages(doc, out.lists))
        got.push_back(message.id);
    EXPECT_EQ(got, expected);
    // Guards against both sides being short: if the channel list lost ws_b, expected and got would
    // still agree, on three messages.
    EXPECT_EQ(got.size(), 4u);
}

TEST(ViewRefresh, WorkspacePeopleAreThoseWhoTookPartInIt)
{
    crdt::Document doc = two_workspaces();
    add_channel(doc, "c_b_text", "ws_b", 5);
    // Each person takes part in one way: writing, reacting, being mentioned or joining a voice
    // channel. Despite its name, u_idle reacts in ws_b, so it belongs there and not in ws_a.
    add_person(doc, "u_author", "Author");
    add_person(doc, "u_reactor", "Reactor");
    add_person(doc, "u_mentioned", "Mentioned");
    add_person(doc, "u_caller", "Caller");
    add_person(doc, "u_elsewhere", "Elsewhere");
    add_person(doc, "u_idle", "Idle");
    // The twins share a name and are added b before a, so insertion order cannot produce the
    // expected result.
    add_person(doc, "u_twin_b", "Twin");
    add_person(doc, "u_twin_a", "Twin");

    add_message(doc, "c_a_first", "m_1", "u_author");
    expect_ok(document::add_reaction(doc, "c_a_first", "m_1", "👍", "u_reactor"));
    document::NewMessage mention;
    mention.author = "u_twin_b";
    mention.text = "@Mentioned and @Twin";
    // Offset and length include the @ sign: @Mentioned covers 10 characters from 0, five more
    // separate the two, and @Twin starts at 15 with length 5.
    mention.mentions = { { "u_mentioned", 0, 10, false }, { "u_twin_a", 15, 5, false } };
    expect_ok(document::insert_message(doc, "c_a_second", "m_2", mention));
    expect_ok(document::add_voice_member(doc, "c_a_voice", "u_caller"));
    add_message(doc, "c_b_text", "m_3", "u_elsewhere");
    expect_ok(document::add_reaction(doc, "c_b_text", "m_3", "🎉", "u_idle"));

    auto out = refresh(doc, "ws_a", "ws_a", "c_a_first");
    // Sorted by name, equal names by id; the local user has no record and is
    // added from the identity.
    EXPECT_EQ(people_ids(out.lists.workspace_people),
        (std::vector<std::string> { "u_ada", "u_author", "u_caller", "u_mentioned", "u_reactor", "u_twin_a",
            "u_twin_b" }));
    // Ada Lovelace sorts before Author, which puts the local user at the front.
    auto const& me = out.lists.workspace_people.front();
    EXPECT_EQ(me, (document::Person { "u_ada", "Ada Lovelace", "AL", 5, document::PersonStatus::Online, false }));
    EXPECT_EQ(out.lists.voice_participants.size(), 1u);
    EXPECT_EQ(out.lists.voice_participants.at("c_a_voice").front().user, "u_caller");

    // The other workspace sees only its own people.
    auto other = refresh(doc, "ws_b", "ws_b", "");
    EXPECT_EQ(people_ids(other.lists.workspace_people),
        (std::vector<std::string> { "u_ada", "u_elsewhere", "u_idle" }));
    // c_b_voice has no members and so gets no entry, and the caller in c_a_voice belongs to the
    // other workspace.
    EXPECT_TRUE(other.lists.voice_participants.empty());
}

TEST(ViewRefresh, TheLocalUserAppearsOnceUnderAnyOfItsIds)
{
    crdt::Document doc = two_workspaces();
    add_person(doc, "u_old", "Ada (laptop)");
    add_message(doc, "c_a_first", "m_1", "u_old");
    // The second field carries the local user's earlier id, which has a person record here while
    // u_ada has none yet.
    LocalPresence presence { ada(), { "u_old" }, {}, {} };

    auto out = refresh(doc, "ws_a", "ws_a", "c_a_first", presence);
    // The record under the earlier id counts as the local user: no second entry.
    EXPECT_EQ(people_ids(out.lists.workspace_people), (std::vector<std::string> { "u_old" }));

    // Once u_ada has a record too, both are listed, although u_ada wrote nothing. Ada (laptop)
    // comes first because an opening parenthesis has a lower character code than L.
    add_person(doc, "u_ada", "Ada Lovelace");
    out = refresh(doc, "ws_a", "ws_a", "c_a_first", presence);
    EXPECT_EQ(people_ids(out.lists.workspace_people), (std::vector<std::string> { "u_old", "u_ada" }));
}

} // namespace
} // namespace core
