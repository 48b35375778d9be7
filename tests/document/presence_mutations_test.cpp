/*
 * Runs the presence writes (users, drafts, read markers, call membership) against in-memory
 * documents and checks two things: what the readers return afterwards, and whether a write that
 * changes nothing leaves the document's heads alone. The usual pattern is to take the heads with
 * commit_heads, repeat a call, and compare. Where two writers are involved, a document is forked,
 * both sides write and commit, and one is merged into the other before reading. The table test
 * hands each mutation to shared helpers instead, with a fresh fork of one prepared base for each
 * check.
 */
#include "src/document/presence_mutations.h"

#include "src/document/access.h"
#include "src/document/readers.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

namespace document {
namespace {

using testing::commit_heads;

// Each row has to be a real change against the base built below, otherwise there would be no first
// write to observe. A new mutation needs its row here and, if it edits or removes something,
// matching state in the base.
TEST(PresenceMutations, EveryMutationWritesOnceAndNeverAgain)
{
    struct Row {
        char const* name;
        testing::Mutation mutation;
    };
    Row const rows[] = {
        { "upsert user", [](crdt::Document& d) { return upsert_user(d, "u_a", "Ada", "AD", 1, PersonStatus::Idle); } },
        { "refresh user",
            [](crdt::Document& d) { return refresh_user(d, "u_me", "Me Too", "MT", 2, PersonStatus::Online); } },
        { "set draft", [](crdt::Document& d) { return set_draft(d, "u_me", "c_1", "half a thought"); } },
        { "clear draft", [](crdt::Document& d) { return clear_draft(d, "u_me", "c_2"); } },
        { "mark read", [](crdt::Document& d) { return mark_read(d, "c_1", "u_me", 7); } },
        { "join call", [](crdt::Document& d) { return add_voice_member(d, "c_v", "u_a"); } },
        { "call state",
            [](crdt::Document& d) { return set_call_state(d, "c_v", "u_me", { .talking = true, .deafened = true }); } },
        { "call ticket", [](crdt::Document& d) { return set_call_ticket(d, "c_v", "u_me", "ticket-2"); } },
        { "screen share", [](crdt::Document& d) { return set_screen_share(d, "c_v", "u_me", true); } },
        { "leave call", [](crdt::Document& d) { return remove_voice_member(d, "c_v", "u_me"); } },
    };
    // The base gives the rows something to act on: "clear draft" needs the text in c_2, "leave
    // call" needs u_me in c_v, and "call ticket" replaces ticket-1 with ticket-2. "join call" uses
    // u_a because u_me is already a member.
    crdt::Document base;
    ASSERT_TRUE(upsert_user(base, "u_me", "Me", "ME", 0, PersonStatus::Online).has_value());
    ASSERT_TRUE(set_draft(base, "u_me", "c_2", "to be cleared").has_value());
    ASSERT_TRUE(add_voice_member(base, "c_v", "u_me").has_value());
    ASSERT_TRUE(set_call_ticket(base, "c_v", "u_me", "ticket-1").has_value());
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // A fork per check keeps rows independent: "leave call" removing u_me cannot affect
        // another row, and the replica check starts from state the first check has not touched.
        crdt::Document copy = base.fork();
        testing::expect_changes_once(copy, row.mutation);
        crdt::Document other = base.fork();
        testing::expect_no_change_on_replica(other, row.mutation);
    }
}

TEST(PresenceMutations, RefreshingAnUnchangedUserWritesNothing)
{
    crdt::Document doc;
    ASSERT_TRUE(refresh_user(doc, "u_me", "Me", "ME", 3, PersonStatus::Online).has_value());
    auto heads = commit_heads(doc);
    // Repeats the call with identical arguments, as a caller refreshing on each frame would; equal
    // heads afterwards mean the three repeats added no change to the history.
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(refresh_user(doc, "u_me", "Me", "ME", 3, PersonStatus::Online).has_value());
    EXPECT_EQ(commit_heads(doc), heads);
    EXPECT_EQ(read_people(doc), (std::vector<Person> { { "u_me", "Me", "ME", 3, PersonStatus::Online, false } }));
}

TEST(PresenceMutations, JoiningAgainKeepsTheMembersFlags)
{
    crdt::Document doc;
    ASSERT_TRUE(add_voice_member(doc, "c_v", "u_me").has_value());
    // Muting between the two joins is what gives the second join something to lose: a join that
    // rewrote the record would reset the flag and also move the heads.
    ASSERT_TRUE(set_call_state(doc, "c_v", "u_me", { .muted = true }).has_value());
    auto heads = commit_heads(doc);
    ASSERT_TRUE(add_voice_member(doc, "c_v", "u_me").has_value());
    EXPECT_EQ(commit_heads(doc), heads);
    auto members = read_voice_members(doc, "c_v");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_TRUE(members[0].muted);
}

// The member record comes back when its user rejoins (a key names one
// record): the new stay starts clear, not as the last one ended.
TEST(PresenceMutations, RejoiningACallStartsFromClearFlags)
{
    crdt::Document doc;
    ASSERT_TRUE(add_voice_member(doc, "c_v", "u_me").has_value());
    // Two flags, the screen share and the ticket are all set before leaving, so a value carried
    // over from the first stay would show up in the final comparison.
    ASSERT_TRUE(set_call_state(doc, "c_v", "u_me", { .talking = true, .muted = true }).has_value());
    ASSERT_TRUE(set_screen_share(doc, "c_v", "u_me", true).has_value());
    ASSERT_TRUE(set_call_ticket(doc, "c_v", "u_me", "old-ticket").has_value());
    ASSERT_TRUE(remove_voice_member(doc, "c_v", "u_me").has_value());
    EXPECT_TRUE(read_voice_members(doc, "c_v").empty());
    ASSERT_TRUE(add_voice_member(doc, "c_v", "u_me").has_value());
    auto members = read_voice_members(doc, "c_v");
    ASSERT_EQ(members.size(), 1u);
    // Compares the whole record, so the ticket must read as none and all five flags as false, not
    // just the ones set above.
    EXPECT_EQ(members[0], (VoiceMember { "u_me", std::nullopt, false, false, false, false, false }));
}

TEST(PresenceMutations, DraftsAreSplicedAndClearingNothingWritesNothing)
{
    crdt::Document doc;
    // Heads of the still empty document, taken before the clear so that creating even an empty
    // container would show as a difference.
    auto heads = commit_heads(doc);
    ASSERT_TRUE(clear_draft(doc, "u_me", "c_1").has_value());
    EXPECT_EQ(commit_heads(doc), heads) << "no draft objects for a draft that never existed";

    ASSERT_TRUE(set_draft(doc, "u_me", "c_1", "hello world").has_value());
    // Commits the shared text before forking, so both sides edit the same text object and their
    // later changes can merge character by character.
    commit_heads(doc);
    crdt::Document peer = doc.fork();
    // The two edits touch different places of "hello world": this one inserts a comma at index 5,
    // the peer's appends "!" at index 11. Because only the differences are written, the merge
    // keeps both and gives "hello, world!"; replacing the whole text would not combine this way.
    ASSERT_TRUE(set_draft(doc, "u_me", "c_1", "hello, world").has_value());
    ASSERT_TRUE(set_draft(peer, "u_me", "c_1", "hello world!").has_value());
    commit_heads(doc);
    commit_heads(peer);
    ASSERT_TRUE(doc.merge(peer).has_value());
    EXPECT_EQ(read_draft(doc, "u_me", "c_1"), "hello, world!");
    ASSERT_TRUE(clear_draft(doc, "u_me", "c_1").has_value());
    EXPECT_EQ(read_draft(doc, "u_me", "c_1"), "");
}

// Two people in one workspace: neither sees the other's unsent text, their
// keystrokes never merge, and one's send clears only their own draft. The
// same person on two devices shares one draft.
TEST(PresenceMutations, DraftsBelongToTheirUser)
{
    crdt::Document ada;
    // Both documents start empty, so each side creates the draft containers on its own before they
    // meet.
    crdt::Document bob = ada.fork();
    ASSERT_TRUE(set_draft(ada, "u_ada", "c_1", "a r1").has_value());
    ASSERT_TRUE(set_draft(bob, "u_bob", "c_1", "m1b").has_value());
    // A thread's draft has its own key, so it stands beside bob's "c_1" draft without replacing
    // it.
    ASSERT_TRUE(set_draft(bob, "u_bob", "c_1::t::m_1", "in the thread").has_value());
    commit_heads(ada);
    commit_heads(bob);
    ASSERT_TRUE(ada.merge(bob).has_value());
    // Merging in both directions brings the two documents to the same content, which lets the loop
    // below expect identical reads from each.
    ASSERT_TRUE(bob.merge(ada).has_value());
    for (crdt::Document const* doc : { &ada, &bob }) {
        EXPECT_EQ(read_draft(*doc, "u_ada", "c_1"), "a r1");
        EXPECT_EQ(read_draft(*doc, "u_bob", "c_1"), "m1b");
        EXPECT_EQ(read_draft(*doc, "u_ada", "c_1::t::m_1"), "");
    }
    ASSERT_TRUE(clear_draft(ada, "u_ada", "c_1").has_value());
    EXPECT_EQ(read_draft(ada, "u_bob", "c_1"), "m1b");

    // The laptop is a fork that writes under the same user id, so after the merge its text is read
    // as ada's own draft.
    crdt::Document ada_laptop = ada.fork();
    ASSERT_TRUE(set_draft(ada_laptop, "u_ada", "c_2", "from the laptop").has_value());
    commit_heads(ada_laptop);
    ASSERT_TRUE(ada.merge(ada_laptop).has_value());
    EXPECT_EQ(read_draft(ada, "u_ada", "c_2"), "from the laptop");
}

// Drafts from when they were shared, one text per channel under "drafts",
// become the adopting user's, unless that user already has their own there.
TEST(PresenceMutations, SharedDraftsBecomeTheLocalUsers)
{
    crdt::Document doc;
    // Builds the shared layout by hand, with channel keys directly under the drafts map, since
    // set_draft files its text under a user.
    auto drafts = ensure_map(doc, crdt::ObjId::root(), root_key::drafts).value();
    for (auto [key, text] :
        { std::pair { "c_1", "old one" }, std::pair { "c_2", "old two" }, std::pair { "c_3", "" } }) {
        auto draft = ensure_text(doc, drafts, key).value();
        ASSERT_TRUE(crdt::splice_text_diffed(doc, draft, text).has_value());
    }
    // Gives u_me a draft in c_2 before adoption, so "old two" must lose to "my own" there while
    // "old one" moves over for c_1.
    ASSERT_TRUE(set_draft(doc, "u_me", "c_2", "my own").has_value());
    ASSERT_TRUE(adopt_shared_drafts(doc, "u_me").has_value());
    EXPECT_EQ(read_draft(doc, "u_me", "c_1"), "old one");
    EXPECT_EQ(read_draft(doc, "u_me", "c_2"), "my own");
    EXPECT_EQ(read_draft(doc, "u_me", "c_3"), "");
    // The channel keys are gone from the top level, including c_2, whose text was not taken over,
    // and c_3, whose text was empty. Only the user's key remains.
    EXPECT_EQ(doc.keys(drafts), (std::vector<std::string> { "u_me" }));
    // With no channel keys left there is nothing to adopt, so a second run must leave the heads as
    // they are.
    auto heads = commit_heads(doc);
    ASSERT_TRUE(adopt_shared_drafts(doc, "u_me").has_value());
    EXPECT_EQ(commit_heads(doc), heads);
}

} // namespace
} // namespace document
