/*
 * Runs the writers for workspaces, categories and channels on a small fixed layout and checks the
 * result through the readers. Besides the values, the tests watch the commit heads: heads that
 * stay equal mean that a call wrote nothing, which is expected of repeats, missing targets and
 * moves that change nothing. Each test starts from the layout built in SetUp, and the expected
 * orders follow from the numbers given there.
 */
#include "src/document/structure_mutations.h"

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

namespace document {
namespace {

using testing::commit_heads;

class StructureMutations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The workspace is written first, then its categories, then the channels that name them.
        ASSERT_TRUE(upsert_workspace(doc, "ws", "Home", "HO", 0, 0).has_value());
        ASSERT_TRUE(upsert_category(doc, "cat_text", "ws", "Text", 0).has_value());
        ASSERT_TRUE(upsert_category(doc, "cat_voice", "ws", "Voice", 1).has_value());
        ASSERT_TRUE(upsert_channel(doc, "c_a", "ws", "cat_text", "a", "", ChannelKind::Text, 0).has_value());
        ASSERT_TRUE(upsert_channel(doc, "c_b", "ws", "cat_text", "b", "", ChannelKind::Text, 1).has_value());
        ASSERT_TRUE(upsert_channel(doc, "c_c", "ws", "cat_text", "c", "", ChannelKind::Text, 2).has_value());
        // Order 4 leaves a gap on purpose for the tests below: the next free place among the
        // uncategorised channels is 5, which counting the channels would not give.
        ASSERT_TRUE(upsert_channel(doc, "c_loose", "ws", "", "loose", "", ChannelKind::Text, 4).has_value());
        ASSERT_TRUE(upsert_channel(doc, "c_v", "ws", "cat_voice", "Lounge", "", ChannelKind::Voice, 0).has_value());
    }

    // Keeps the sequence in which read_channels returns the channels, so the reorder and delete
    // tests also rely on that reader sorting by order.
    std::vector<std::string> channel_ids(std::string_view category) const
    {
        std::vector<std::string> ids;
        for (auto const& channel : read_channels(doc)) {
            if (channel.category == category)
                ids.push_back(channel.id);
        }
        return ids;
    }

    Channel channel(std::string_view id) const
    {
        for (auto const& c : read_channels(doc)) {
            if (c.id == id)
                return c;
        }
        // Records the failure without stopping, since a fatal assertion can't be used in a
        // function that returns a value. The caller goes on with a default Channel.
        ADD_FAILURE() << "no channel " << id;
        return {};
    }

    crdt::Document doc;
};

TEST_F(StructureMutations, NextOrdersFollowTheLargestInTheirGroup)
{
    // The largest order in the group plus one: cat_text holds 0, 1 and 2, so the next is 3. A
    // group with no channels starts at 0.
    EXPECT_EQ(next_channel_order(doc, "ws", "cat_text"), 3);
    EXPECT_EQ(next_channel_order(doc, "ws", ""), 5);
    EXPECT_EQ(next_channel_order(doc, "ws", "cat_new"), 0);
    // The workspace has to match as well as the category, so the channels of cat_text in ws don't
    // count here.
    EXPECT_EQ(next_channel_order(doc, "ws_other", "cat_text"), 0);
    EXPECT_EQ(next_category_order(doc, "ws"), 2);
    EXPECT_EQ(next_category_order(doc, "ws_other"), 0);
}

TEST_F(StructureMutations, CreatePlacesLastAndRepeatsWriteNothing)
{
    testing::expect_changes_once(doc,
        [](crdt::Document& d) { return create_channel(d, "c_new", "ws", "cat_text", "new", ChannelKind::Text); });
    // The new channel follows 0, 1 and 2. A repeat that worked out its place afresh would find 3
    // taken by the channel itself and move it to 4.
    EXPECT_EQ(channel("c_new").order, 3);
    EXPECT_EQ(channel("c_new").topic, "");
    testing::expect_changes_once(doc, [](crdt::Document& d) { return create_category(d, "cat_new", "ws", "More"); });
    EXPECT_EQ(read_categories(doc).back(), (Category { "cat_new", "ws", "More", 2, false }));

    // A voice channel also gets its (empty) member map.
    ASSERT_TRUE(create_channel(doc, "c_call", "ws", "cat_voice", "Call", ChannelKind::Voice).has_value());
    // Looks at the stored map directly, because read_voice_members also gives an empty list for a
    // channel that has no entry at all.
    auto voice = get_map(doc, crdt::ObjId::root(), root_key::voice);
    ASSERT_TRUE(voice.has_value());
    EXPECT_TRUE(get_map(doc, *voice, "c_call").has_value());
}

TEST_F(StructureMutations, EveryMutationWritesOnceAndNeverAgain)
{
    struct Row {
        char const* name;
        testing::Mutation mutation;
    };
    // Each row has to change something in the fixture, or its first run would have nothing to
    // write. The upsert of c_a, for instance, differs from SetUp in its topic alone.
    Row const rows[] = {
        { "upsert workspace", [](crdt::Document& d) { return upsert_workspace(d, "ws", "Home 2", "H2", 3, 1); } },
        { "upsert category", [](crdt::Document& d) { return upsert_category(d, "cat_x", "ws", "X", 9); } },
        { "create category", [](crdt::Document& d) { return create_category(d, "cat_x", "ws", "X"); } },
        { "rename category", [](crdt::Document& d) { return rename_category(d, "cat_text", "Chat"); } },
        { "collapse category", [](crdt::Document& d) { return set_category_collapsed(d, "cat_text", true); } },
        { "delete category", [](crdt::Document& d) { return delete_category(d, "cat_text"); } },
        { "upsert channel",
            [](crdt::Document& d) {
                return upsert_channel(d, "c_a", "ws", "cat_text", "a", "topic", ChannelKind::Text, 0);
            } },
        { "create channel",
            [](crdt::Document& d) { return create_channel(d, "c_x", "ws", "cat_text", "x", ChannelKind::Voice); } },
        { "rename channel", [](crdt::Document& d) { return rename_channel(d, "c_a", "alpha"); } },
        { "archive channel", [](crdt::Document& d) { return set_channel_archived(d, "c_a", true); } },
        { "move channel", [](crdt::Document& d) { return move_channel(d, "c_a", "cat_voice"); } },
        { "delete channel", [](crdt::Document& d) { return delete_channel(d, "c_a"); } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row works on its own fork, so the row that deletes cat_text doesn't take it away
        // from the rows after it.
        crdt::Document copy = doc.fork();
        testing::expect_changes_once(copy, row.mutation);
        // Forked from the untouched document, not from the copy that already has the change.
        crdt::Document other = doc.fork();
        testing::expect_no_change_on_replica(other, row.mutation);
    }
}

TEST_F(StructureMutations, MutationsOnMissingObjectsWriteNothing)
{
    // One comparison at the end covers all the calls. Each must report success, as a missing
    // target counts as nothing to do and not as an error.
    auto heads = commit_heads(doc);
    ASSERT_TRUE(rename_category(doc, "cat_gone", "x").has_value());
    ASSERT_TRUE(set_category_collapsed(doc, "cat_gone", true).has_value());
    ASSERT_TRUE(rename_channel(doc, "c_gone", "x").has_value());
    ASSERT_TRUE(set_channel_archived(doc, "c_gone", true).has_value());
    ASSERT_TRUE(set_channel_archived(doc, "c_a", false).has_value()) << "absent reads as not archived";
    ASSERT_TRUE(move_channel(doc, "c_gone", "cat_text").has_value());
    ASSERT_TRUE(reorder_channel(doc, "c_gone", MoveDirection::Up).has_value());
    ASSERT_TRUE(delete_channel(doc, "c_gone").has_value());
    ASSERT_TRUE(delete_category(doc, "cat_gone").has_value());
    EXPECT_EQ(commit_heads(doc), heads);
}

TEST_F(StructureMutations, ReorderSwapsWithTheNeighbourAndStopsAtTheEnds)
{
    struct Step {
        char const* id;
        MoveDirection direction;
        std::vector<std::string> expected;
        bool writes;
    };
    // The steps run one after another on the same document, so each expected list is also the
    // starting point of the next step. The last step shows that c_loose, alone in its group,
    // doesn't swap with a channel of another category.
    Step const steps[] = {
        { "c_a", MoveDirection::Up, { "c_a", "c_b", "c_c" }, false },
        { "c_c", MoveDirection::Down, { "c_a", "c_b", "c_c" }, false },
        { "c_b", MoveDirection::Up, { "c_b", "c_a", "c_c" }, true },
        { "c_a", MoveDirection::Down, { "c_b", "c_c", "c_a" }, true },
        { "c_loose", MoveDirection::Up, { "c_b", "c_c", "c_a" }, false },
    };
    for (auto const& step : steps) {
        auto heads = commit_heads(doc);
        ASSERT_TRUE(reorder_channel(doc, step.id, step.direction).has_value());
        EXPECT_EQ(channel_ids("cat_text"), step.expected) << step.id;
        // The heads must move exactly when a swap is expected. A rewrite of the same orders at
        // either end of the list would show up here, though the list itself would look right.
        EXPECT_EQ(commit_heads(doc) != heads, step.writes) << step.id;
    }
    // c_a went from 0 to 1 and then to 2, while c_b took 0 in the first swap. The channels trade
    // their order values, so the group still uses 0 to 2.
    EXPECT_EQ(channel("c_a").order, 2);
    EXPECT_EQ(channel("c_b").order, 0);
}

TEST_F(StructureMutations, DeletingACategoryMovesItsChannelsAfterTheUncategorisedOnes)
{
    ASSERT_TRUE(delete_category(doc, "cat_text").has_value());
    // The channels go after c_loose, whose order is 4, and keep their sequence: c_a gets 5, c_b
    // comes between, and c_c gets 7.
    EXPECT_EQ(channel_ids(""), (std::vector<std::string> { "c_loose", "c_a", "c_b", "c_c" }));
    EXPECT_EQ(channel("c_a").order, 5);
    EXPECT_EQ(channel("c_c").order, 7);
    for (auto const& category : read_categories(doc))
        EXPECT_NE(category.id, "cat_text");
}

TEST_F(StructureMutations, MoveIntoTheSameCategoryKeepsThePlace)
{
    auto heads = commit_heads(doc);
    // Treating this as an ordinary move would hand c_a the next order, 3, and send it to the end
    // of its own category.
    ASSERT_TRUE(move_channel(doc, "c_a", "cat_text").has_value());
    EXPECT_EQ(commit_heads(doc), heads);
    ASSERT_TRUE(move_channel(doc, "c_a", "").has_value());
    EXPECT_EQ(channel("c_a").category, "");
    // A real move does take the next order of the target group, one past the 4 of c_loose.
    EXPECT_EQ(channel("c_a").order, 5);
}

TEST_F(StructureMutations, DeletingAChannelKeepsReadMarkers)
{
    ASSERT_TRUE(insert_message(doc, "c_v", "m_1", NewMessage { .author = "u", .text = "x" }).has_value());
    ASSERT_TRUE(set_draft(doc, "u_me", "c_v", "draft").has_value());
    ASSERT_TRUE(set_draft(doc, "u_other", "c_v", "theirs").has_value());
    // A draft can also be kept under a longer key that begins with the channel id. It has to go
    // with the channel, whoever wrote it, while the draft under c_keep has to stay.
    ASSERT_TRUE(set_draft(doc, "u_other", "c_v::t::m_1", "a reply").has_value());
    ASSERT_TRUE(set_draft(doc, "u_other", "c_keep", "stays").has_value());
    ASSERT_TRUE(add_voice_member(doc, "c_v", "u_me").has_value());
    ASSERT_TRUE(mark_read(doc, "c_v", "u_me", 1).has_value());

    ASSERT_TRUE(delete_channel(doc, "c_v").has_value());
    EXPECT_TRUE(read_messages(doc, "c_v").empty());
    EXPECT_EQ(read_draft(doc, "u_me", "c_v"), "");
    EXPECT_EQ(read_draft(doc, "u_other", "c_v"), "");
    EXPECT_EQ(read_draft(doc, "u_other", "c_v::t::m_1"), "");
    EXPECT_EQ(read_draft(doc, "u_other", "c_keep"), "stays");
    EXPECT_TRUE(read_voice_members(doc, "c_v").empty());
    // The readers can't tell a missing entry from an empty one, so the entry itself is looked up
    // in each map. The map has to remain: deleting one channel must not remove the root that holds
    // the others.
    for (std::string_view root : { root_key::channels, root_key::messages, root_key::voice }) {
        auto map = get_map(doc, crdt::ObjId::root(), root);
        ASSERT_TRUE(map.has_value()) << root;
        EXPECT_FALSE(doc.get(*map, "c_v").has_value()) << root;
    }
    // The marker is the one thing written for this channel above that outlives it.
    EXPECT_EQ(read_marker(doc, "c_v", "u_me"), 1);
}

} // namespace
} // namespace document
