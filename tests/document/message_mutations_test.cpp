/*
 * Checks how messages are validated, inserted, edited, reacted to, pinned and deleted. The fixture
 * fills two channels, the tests change them through the mutation functions, and the results are
 * read back with read_messages. Validation is a separate step that returns a reason, while the
 * mutations treat a missing message or a known id as success with nothing written. Commit heads
 * are compared to prove that nothing was written, and forks are merged to show that repeated or
 * concurrent changes combine without loss.
 */
#include "src/document/message_mutations.h"

#include "src/document/access.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

namespace document {
namespace {

using testing::commit_heads;

// Has the shape validation accepts for stored content: 64 hexadecimal digits.
std::string const content_key(64, 'a');

// Starts each test with a root message and a reply in c_1 and an unrelated message in c_2. These
// supply a valid parent, a parent that is itself a reply, and an id taken in another channel.
class MessageMutations : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(upsert_channel(doc, "c_1", "ws", "cat", "one", "", ChannelKind::Text, 0).has_value());
        ASSERT_TRUE(upsert_channel(doc, "c_2", "ws", "cat", "two", "", ChannelKind::Text, 1).has_value());
        ASSERT_TRUE(insert_message(doc, "c_1", "m_root", message("u_a", "root")).has_value());
        ASSERT_TRUE(insert_message(doc, "c_1", "m_reply", reply("m_root")).has_value());
        ASSERT_TRUE(insert_message(doc, "c_2", "m_other", message("u_b", "elsewhere")).has_value());
    }

    // Static, so the lambdas in the mutation table can call it without capturing the fixture. The
    // fixed time of 100 is what tests compare against when they read a message back.
    static NewMessage message(std::string author, std::string text)
    {
        NewMessage out;
        out.author = std::move(author);
        out.ts = 100;
        out.text = std::move(text);
        return out;
    }

    static NewMessage reply(std::string parent)
    {
        NewMessage out = message("u_b", "a reply");
        out.parent = std::move(parent);
        return out;
    }

    // Returns a copy. A missing message records a failure and gives back an empty message, so the
    // test goes on and its later comparisons are likely to fail as well.
    Message read(std::string_view channel, std::string_view id) const
    {
        for (auto& message : read_messages(doc, channel)) {
            if (message.id == id)
                return message;
        }
        ADD_FAILURE() << "no message " << id;
        return {};
    }

    crdt::Document doc;
};

// One call to the validator and its expected answer. Validation gets the length of the text and
// not the text itself, so a row can test the limit with a plain number.
struct SendCase {
    char const* name;
    char const* channel;
    std::string id;
    std::size_t text_bytes;
    std::optional<std::string> parent;
    std::optional<Attachment> attachment;
    SendCheck expected;
};

// When several rules are broken, the first one checked decides the answer. An unknown channel with
// a bad id reports the channel, and an attachment with a bad name, blob and size reports the name.
// A parent must be a root message in the same channel, so a reply to a reply is refused.
TEST_F(MessageMutations, ValidateSendMessageAppliesEveryRuleInOrder)
{
    // Rows that are not about the blob use this valid key, so the answer comes from the one thing
    // the row changes.
    std::string const key = content_key;
    // Limits are tested in pairs, the last accepted value and the first refused one: 128 and 129
    // bytes for an id, 33554432 (32 times 1024 times 1024) and 33554433 for a file. A zero size is
    // refused for an image but means unknown for a video. In names, the bytes c2 85 form a control
    // character and are refused, while c2 a0 is accepted, so the check must look at whole
    // characters and not at the shared first byte.
    SendCase const cases[] = {
        { "plain message", "c_1", "m_new", 5, {}, {}, SendCheck::Ok },
        { "unknown channel", "c_nope", "m_new", 5, {}, {}, SendCheck::NoSuchChannel },
        { "channel checked before id", "c_nope", "bad.id", 5, {}, {}, SendCheck::NoSuchChannel },
        { "dot in id", "c_1", "m.new", 5, {}, {}, SendCheck::BadId },
        { "empty id", "c_1", "", 5, {}, {}, SendCheck::BadId },
        { "128-byte id", "c_1", std::string(128, 'x'), 5, {}, {}, SendCheck::Ok },
        { "129-byte id", "c_1", std::string(129, 'x'), 5, {}, {}, SendCheck::BadId },
        { "id taken in this channel", "c_1", "m_root", 5, {}, {}, SendCheck::DuplicateId },
        { "id taken in another channel", "c_1", "m_other", 5, {}, {}, SendCheck::DuplicateId },
        { "65536-byte text", "c_1", "m_new", 65536, {}, {}, SendCheck::Ok },
        { "65537-byte text", "c_1", "m_new", 65537, {}, {}, SendCheck::TextTooLong },
        { "largest image", "c_1", "m_new", 0, {}, ImageAttachment { "a.png", key, 16384, 16384 }, SendCheck::Ok },
        { "image too wide", "c_1", "m_new", 0, {}, ImageAttachment { "a.png", key, 16385, 10 },
            SendCheck::BadAttachmentSize },
        { "image without height", "c_1", "m_new", 0, {}, ImageAttachment { "a.png", key, 10, 0 },
            SendCheck::BadAttachmentSize },
        { "video of unknown size", "c_1", "m_new", 0, {}, VideoAttachment { "v.webm", key, 0, 0, 10 }, SendCheck::Ok },
        { "empty video", "c_1", "m_new", 0, {}, VideoAttachment { "v.webm", key, 0, 0, 0 },
            SendCheck::BadAttachmentSize },
        { "video too tall", "c_1", "m_new", 0, {}, VideoAttachment { "v.webm", key, 0, 16385, 10 },
            SendCheck::BadAttachmentSize },
        { "empty file", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", key, 0 }, SendCheck::BadAttachmentSize },
        { "32 MiB file", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", key, 33554432 }, SendCheck::Ok },
        { "file over 32 MiB", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", key, 33554433 },
            SendCheck::BadAttachmentSize },
        { "upper-case content key", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", std::string(64, 'F'), 1 },
            SendCheck::Ok },
        { "63-digit content key", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", std::string(63, 'a'), 1 },
            SendCheck::BadAttachmentBlob },
        { "non-hex content key", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", std::string(63, 'a') + "g", 1 },
            SendCheck::BadAttachmentBlob },
        { "demo reference", "c_1", "m_new", 0, {}, FileAttachment { "f.txt", "vuma-demo://call-grid", 1 },
            SendCheck::BadAttachmentBlob },
        { "empty name", "c_1", "m_new", 0, {}, FileAttachment { "", key, 1 }, SendCheck::BadAttachmentName },
        { "255-byte name", "c_1", "m_new", 0, {}, FileAttachment { std::string(255, 'n'), key, 1 }, SendCheck::Ok },
        { "256-byte name", "c_1", "m_new", 0, {}, FileAttachment { std::string(256, 'n'), key, 1 },
            SendCheck::BadAttachmentName },
        { "tab in name", "c_1", "m_new", 0, {}, FileAttachment { "a\tb", key, 1 }, SendCheck::BadAttachmentName },
        { "DEL in name", "c_1", "m_new", 0, {}, FileAttachment { "a\x7f", key, 1 }, SendCheck::BadAttachmentName },
        { "C1 control in name", "c_1", "m_new", 0, {}, FileAttachment { "a\xc2\x85", key, 1 },
            SendCheck::BadAttachmentName },
        { "non-ASCII name", "c_1", "m_new", 0, {}, FileAttachment { "caf\xc3\xa9 \xc2\xa0.txt", key, 1 },
            SendCheck::Ok },
        { "name checked before blob", "c_1", "m_new", 0, {}, FileAttachment { "", "x", 0 },
            SendCheck::BadAttachmentName },
        { "reply to a root", "c_1", "m_new", 5, "m_root", {}, SendCheck::Ok },
        { "empty parent means none", "c_1", "m_new", 5, "", {}, SendCheck::Ok },
        { "reply to a reply", "c_1", "m_new", 5, "m_reply", {}, SendCheck::BadParent },
        { "parent in another channel", "c_1", "m_new", 5, "m_other", {}, SendCheck::BadParent },
        { "unknown parent", "c_1", "m_new", 5, "m_gone", {}, SendCheck::BadParent },
    };
    // Many rows reuse the id m_new and still expect Ok, which holds because validation does not
    // insert anything.
    for (auto const& c : cases)
        EXPECT_EQ(validate_send_message(doc, c.channel, c.id, c.text_bytes, c.parent, c.attachment), c.expected)
            << c.name;
}

TEST_F(MessageMutations, InsertWritesEveryPartAndReadsBack)
{
    NewMessage full = message("u_a", "hello @bot");
    full.parent = "m_root";
    full.edited = true;
    // Reactions are given as single pairs of emoji and user. Reading groups them by emoji, so
    // three pairs become two groups, the first with two users.
    full.reactions = { { "👍", "u_a" }, { "👍", "u_b" }, { "🎉", "u_a" } };
    // The mention starts at offset 6 of "hello @bot" and is 4 long, which covers "@bot".
    full.mentions = { { "u_bot", 6, 4, true } };
    full.history = { { 90, "hello" } };
    full.attachment = VideoAttachment { "clip.webm", content_key, 1280, 720, 4096 };
    full.reference = ResourceRef { "chat.message", "m_root", "root", std::nullopt };
    full.work = AgentWork { WorkDoing { "read", "the thread" }, 95, AgentReasoning { AgentRoute::Floor, "quick" },
        { AgentStep { "s1", 1, "chat.message:m_root", "read", StepApplied {} } } };
    ASSERT_TRUE(insert_message(doc, "c_1", "m_full", full).has_value());

    Message read_back = read("c_1", "m_full");
    EXPECT_EQ(read_back.author, "u_a");
    EXPECT_EQ(read_back.ts, 100);
    EXPECT_EQ(read_back.parent, "m_root");
    EXPECT_EQ(read_back.text, "hello @bot");
    EXPECT_TRUE(read_back.edited);
    EXPECT_EQ(read_back.reactions, (std::vector<ReactionGroup> { { "👍", { "u_a", "u_b" } }, { "🎉", { "u_a" } } }));
    EXPECT_EQ(read_back.mentions, full.mentions);
    EXPECT_EQ(read_back.history, full.history);
    EXPECT_EQ(read_back.attachment, full.attachment);
    EXPECT_EQ(read_back.reference, full.reference);
    EXPECT_EQ(read_back.work, full.work);
    EXPECT_EQ(read_messages(doc, "c_1").back().id, "m_full") << "appended at the end";
}

// Ids are unique across the whole document, not per channel: each id here is taken in the other
// channel. The call still succeeds, so success alone does not tell a caller that the message was
// added.
TEST_F(MessageMutations, InsertWithAnExistingIdWritesNothing)
{
    auto heads = commit_heads(doc);
    ASSERT_TRUE(insert_message(doc, "c_1", "m_other", message("u_x", "dupe")).has_value());
    ASSERT_TRUE(insert_message(doc, "c_2", "m_root", message("u_x", "dupe")).has_value());
    EXPECT_EQ(commit_heads(doc), heads);
}

TEST_F(MessageMutations, PostGeneratesMessageIds)
{
    auto first = post_message(doc, "c_1", message("u_a", "one"));
    auto second = post_message(doc, "c_1", message("u_a", "two"));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(*first, *second);
    // Two characters of prefix plus 32 digits make 34. The search below starts at position 2, so
    // it checks that the rest is lower-case hexadecimal.
    EXPECT_EQ(first->size(), 34u);
    EXPECT_TRUE(first->starts_with("m_"));
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef", 2), std::string::npos);
    EXPECT_EQ(read("c_1", *second).text, "two");
}

// Sending the same change again, or applying it on a copy that already received it, must not
// produce a new commit. For the deletion this means that the second call finds no message and
// still succeeds.
TEST_F(MessageMutations, EveryMutationWritesOnceAndNeverAgain)
{
    struct Row {
        char const* name;
        testing::Mutation mutation;
    };
    Row const rows[] = {
        { "insert", [](crdt::Document& d) { return insert_message(d, "c_1", "m_new", message("u_a", "new")); } },
        { "edit", [](crdt::Document& d) { return edit_message(d, "c_1", "m_root", "root, edited", 200); } },
        { "delete", [](crdt::Document& d) { return delete_message(d, "c_2", "m_other"); } },
        { "add reaction", [](crdt::Document& d) { return add_reaction(d, "c_1", "m_root", "👍", "u_a"); } },
        { "pin", [](crdt::Document& d) { return set_pinned(d, "c_1", "m_root", true); } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Each check runs on its own fork, so one row's change cannot affect another and the
        // fixture's document stays as it was.
        crdt::Document copy = doc.fork();
        testing::expect_changes_once(copy, row.mutation);
        crdt::Document other = doc.fork();
        testing::expect_no_change_on_replica(other, row.mutation);
    }
}

TEST_F(MessageMutations, MutationsOnMissingMessagesWriteNothing)
{
    auto heads = commit_heads(doc);
    ASSERT_TRUE(edit_message(doc, "c_1", "m_gone", "x", 1).has_value());
    // The message exists, but in c_1. Lookups are bound to the named channel, so this counts as
    // missing.
    ASSERT_TRUE(edit_message(doc, "c_2", "m_root", "wrong channel", 1).has_value());
    ASSERT_TRUE(delete_message(doc, "c_1", "m_gone").has_value());
    ASSERT_TRUE(add_reaction(doc, "c_9", "m_root", "👍", "u_a").has_value());
    // Here the message exists but the reaction does not, and removing it is again a success
    // without a write.
    ASSERT_TRUE(remove_reaction(doc, "c_1", "m_root", "👍", "u_a").has_value());
    ASSERT_TRUE(set_pinned(doc, "c_1", "m_gone", true).has_value());
    ASSERT_TRUE(set_pinned(doc, "c_1", "m_root", false).has_value()) << "absent reads as unpinned";
    EXPECT_EQ(commit_heads(doc), heads);
}

TEST_F(MessageMutations, EditKeepsHistoryAndSkipsUnchangedText)
{
    auto heads = commit_heads(doc);
    ASSERT_TRUE(edit_message(doc, "c_1", "m_root", "root", 150).has_value());
    EXPECT_EQ(commit_heads(doc), heads) << "editing to the current text writes nothing";
    EXPECT_FALSE(read("c_1", "m_root").edited);

    ASSERT_TRUE(edit_message(doc, "c_1", "m_root", "root v2", 150).has_value());
    ASSERT_TRUE(edit_message(doc, "c_1", "m_root", "v3 root", 160).has_value());
    Message edited = read("c_1", "m_root");
    EXPECT_EQ(edited.text, "v3 root");
    EXPECT_TRUE(edited.edited);
    // Each entry pairs the replaced text with the time of the edit that replaced it. "root" is
    // kept with 150, the time of the first edit, and not with 100, when the message was sent.
    EXPECT_EQ(edited.history, (std::vector<HistoryEntry> { { 150, "root" }, { 160, "root v2" } }));
}

// An edit must write only the characters that differ. One side adds "the " in front and the other
// adds "!" at the end, so the shared "root" stays and both additions survive. Replacing the whole
// text on each side would leave two copies of it after the merge.
TEST_F(MessageMutations, ConcurrentEditsMergeCharacterWise)
{
    commit_heads(doc);
    crdt::Document peer = doc.fork();
    ASSERT_TRUE(edit_message(doc, "c_1", "m_root", "the root", 1).has_value());
    ASSERT_TRUE(edit_message(peer, "c_1", "m_root", "root!", 2).has_value());
    commit_heads(doc);
    commit_heads(peer);
    ASSERT_TRUE(doc.merge(peer).has_value());
    EXPECT_EQ(read("c_1", "m_root").text, "the root!");
}

TEST_F(MessageMutations, ReactionsAddOnceRemoveOnce)
{
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", "👍", "u_a").has_value());
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", "👍", "u_a").has_value());
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", "👍", "u_b").has_value());
    // Looks at the stored list, because the grouped reading could hide a duplicate entry. Three
    // calls with one repeat must leave two entries.
    auto list = get_list(doc, *find_message(doc, "c_1", "m_root"), "reactions");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(doc.length(*list), 2u);

    ASSERT_TRUE(remove_reaction(doc, "c_1", "m_root", "👍", "u_a").has_value());
    EXPECT_EQ(read("c_1", "m_root").reactions, (std::vector<ReactionGroup> { { "👍", { "u_b" } } }));
}

// Replies are not removed or changed along with their root. The remaining one still names m_root
// as its parent, so code that follows parents must expect an id that no longer exists.
TEST_F(MessageMutations, DeletingARootKeepsItsReplies)
{
    ASSERT_TRUE(delete_message(doc, "c_1", "m_root").has_value());
    auto left = read_messages(doc, "c_1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "m_reply");
    EXPECT_EQ(left[0].parent, "m_root");
}

} // namespace
} // namespace document
