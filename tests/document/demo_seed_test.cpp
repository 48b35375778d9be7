/*
 * Checks the demo content that seed_demo writes into an empty document, and the fix-up that moves
 * demo attachment references from the "path" key to the "blob" key. The seeding test reads
 * everything back through the normal readers, so it covers those as well. The other tests run each
 * operation twice and compare commit heads, because both must leave a document alone once their
 * work is done.
 */
#include "src/document/demo_seed.h"

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/readers.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace document {
namespace {

using testing::commit_heads;

// Returns a pointer into the given vector, or null when the id is absent. The vector must outlive
// the pointer and must not be changed while it is in use.
Message const* find(std::vector<Message> const& messages, std::string_view id)
{
    auto it = std::find_if(messages.begin(), messages.end(), [&](Message const& m) { return m.id == id; });
    return it == messages.end() ? nullptr : &*it;
}

// The counts and positions are exact, so any change to the demo content has to be matched here.
TEST(DemoSeed, WritesTheDemoWorkspaces)
{
    crdt::Document doc;
    ASSERT_TRUE(seed_demo(doc).has_value());
    EXPECT_TRUE(is_seeded(doc));
    auto workspaces = read_workspaces(doc);
    ASSERT_EQ(workspaces.size(), 3u);
    EXPECT_EQ(workspaces[0], (Workspace { "ws_acme", "Acme Design", "AD", 0, 0 }));
    EXPECT_EQ(workspaces[2].name, "Weekend Jam");
    EXPECT_EQ(read_categories(doc).size(), 5u);
    EXPECT_EQ(read_channels(doc).size(), 13u);
    EXPECT_EQ(read_people(doc).size(), 6u);

    auto crit = read_messages(doc, "c_crit");
    // Stops the test if the count is wrong, since the lines below index up to position 7.
    ASSERT_EQ(crit.size(), 11u);
    EXPECT_EQ(crit[0].id, "m_open");
    EXPECT_EQ(crit[7].id, "m_me2");
    Message const* frame = find(crit, "m_concept");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->attachment,
        (Attachment { ImageAttachment { "call-overlay-v3.png", "vuma-demo://call-grid", 640, 360 } }));
    ASSERT_EQ(frame->reactions.size(), 2u);
    EXPECT_EQ(frame->reactions[0].users, (std::vector<std::string> { "u_me", "u_kaia", "u_wren" }));
    Message const* notes = find(crit, "m_jory");
    ASSERT_NE(notes, nullptr);
    auto const& file = std::get<FileAttachment>(*notes->attachment);
    EXPECT_EQ(file.name.size(), 16u);
    // The blob is "demo:" plus the name without its last three bytes. For the 16-byte name that is
    // the first 13.
    EXPECT_EQ(file.blob, "demo:" + file.name.substr(0, file.name.size() - 3));
    Message const* kaia = find(crit, "m_kaia");
    ASSERT_NE(kaia, nullptr);
    EXPECT_TRUE(kaia->edited);
    EXPECT_EQ(kaia->history.size(), 1u);

    // Gathers the authors of replies to one message in list order, so the comparison checks the
    // order of the thread as well as who replied.
    std::vector<std::string> replies;
    for (auto const& message : crit) {
        if (message.parent == "m_concept")
            replies.push_back(message.author);
    }
    EXPECT_EQ(replies, (std::vector<std::string> { "u_wren", "u_nila", "u_me" }));
    EXPECT_EQ(read_messages(doc, "c_general").size(), 1u);

    auto call = read_voice_members(doc, "c_huddle");
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[0].user, "u_nila");
    EXPECT_TRUE(call[0].talking);
    EXPECT_TRUE(std::find_if(call.begin(), call.end(), [](auto const& m) { return m.user == "u_kaia"; })->audio_only);
}

TEST(DemoSeed, ASeededDocumentGetsNothing)
{
    crdt::Document doc;
    ASSERT_TRUE(seed_demo(doc).has_value());
    auto heads = commit_heads(doc);
    ASSERT_TRUE(seed_demo(doc).has_value());
    EXPECT_EQ(commit_heads(doc), heads) << "no duplicate replies on a second run";

    // This document has only the seeded flag and no content. Seeding still adds nothing, so the
    // flag decides and not the presence of workspaces.
    crdt::Document home;
    ASSERT_TRUE(put_if_changed(home, crdt::ObjId::root(), root_key::seeded, true).has_value());
    auto home_heads = commit_heads(home);
    ASSERT_TRUE(seed_demo(home).has_value());
    EXPECT_EQ(commit_heads(home), home_heads);
    EXPECT_TRUE(read_workspaces(home).empty());
}

// A path moves to "blob" if it starts with the demo prefix and is at most 256 bytes long. The
// prefix takes 12 bytes, so 244 more make 256 and the path moves, while 245 more make 257 and it
// stays.
TEST(DemoSeed, FixUpMovesOnlyDemoPathsToBlob)
{
    crdt::Document doc;
    struct Row {
        char const* id;
        std::string path;
        std::string expected_blob;
        bool path_kept;
    };
    std::string const long_demo = "vuma-demo://" + std::string(245, 'x');
    Row const rows[] = {
        { "m_demo", "vuma-demo://call-grid", "vuma-demo://call-grid", false },
        { "m_other", "file:///tmp/a.png", "file:///tmp/a.png", true },
        { "m_long", long_demo, long_demo, true },
        { "m_edge", "vuma-demo://" + std::string(244, 'x'), "vuma-demo://" + std::string(244, 'x'), false },
    };
    for (auto const& row : rows) {
        ASSERT_TRUE(insert_message(doc, "c_1", row.id, NewMessage { .author = "u" }).has_value());
        auto message = find_message(doc, "c_1", row.id).value();
        // Builds the attachment by hand with a "path" and no "blob", the form the fix-up looks
        // for.
        auto attachment = ensure_map(doc, message, "attachment").value();
        ASSERT_TRUE(doc.put(attachment, "kind", std::string("image")).has_value());
        ASSERT_TRUE(doc.put(attachment, "path", row.path).has_value());
    }
    ASSERT_TRUE(fix_demo_attachments(doc).has_value());
    auto heads = commit_heads(doc);
    // Two rows still hold a path after the first run, yet the second run writes nothing.
    ASSERT_TRUE(fix_demo_attachments(doc).has_value());
    EXPECT_EQ(commit_heads(doc), heads) << "the fix-up is done once";

    auto messages = read_messages(doc, "c_1");
    for (auto const& row : rows) {
        Message const* message = find(messages, row.id);
        ASSERT_NE(message, nullptr);
        // The reader gives the same reference whether it is stored under "path" or "blob", so the
        // raw keys are checked too. Exactly one of the two must exist.
        EXPECT_EQ(attachment_blob(*message->attachment), row.expected_blob) << row.id;
        auto map = get_map(doc, find_message(doc, "c_1", row.id).value(), "attachment").value();
        EXPECT_EQ(doc.get(map, "path").has_value(), row.path_kept) << row.id;
        EXPECT_EQ(doc.get(map, "blob").has_value(), !row.path_kept) << row.id;
    }
}

} // namespace
} // namespace document
