/*
 * Builds a ChatSearchProvider from small hand-written record lists and checks what queries return
 * and which addresses resolve to something that can be opened. Each test fills a Lists, changes
 * its messages and then calls build(); results are picked out by address with find(), because one
 * query may match several items. No document is involved, so the records can point at channels,
 * workspaces or authors that do not exist. Resolved actions are compared with the output of
 * encode_operation, so the provider and the operation encoder have to agree on the same bytes.
 */
#include "src/actions/action_json.h"
#include "src/actions/chat_search_provider.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace chat_actions {
namespace {

// The fields not passed in, such as parent and attachment, keep their defaults; a test that needs
// them sets them on the returned value. No time is set either.
document::Message message(std::string id, std::string channel, std::string author, std::string text)
{
    document::Message m;
    m.id = std::move(id);
    m.channel = std::move(channel);
    m.author = std::move(author);
    m.text = std::move(text);
    return m;
}

struct Lists {
    // The final true makes the category collapsed, which shows up in its subtitle as "My Workspace
    // · collapsed".
    std::vector<document::Category> categories { { "cat_1", "ws_home", "Projects", 0, true } };
    // Each channel covers one subtitle case. A blank topic leaves just the workspace name, a real
    // topic is added after " · ", and an unknown workspace id falls back to the word "Workspace".
    std::vector<document::Channel> channels {
        { "c_general", "ws_home", "cat_1", "general", "  ", document::ChannelKind::Text, 0, false, 0 },
        { "c_lounge", "ws_home", "", "Lounge", "Music and more", document::ChannelKind::Voice, 1, false, 0 },
        { "c_orphan", "ws_gone", "", "orphan", "", document::ChannelKind::Text, 2, true, 0 },
    };
    std::vector<document::Workspace> workspaces { { "ws_home", "My Workspace", "MW", 0, 0 } };
    std::vector<document::Message> messages;
    // The last flag marks an agent: it turns the subtitle from "Person" into "Agent".
    std::vector<document::Person> people {
        { "u_ana", "Ana", "A", 0, document::PersonStatus::Online, false },
        { "u_bot", "Helper Bot", "HB", 0, document::PersonStatus::Online, true },
    };

    ChatSearchProvider build() const { return ChatSearchProvider(categories, channels, workspaces, messages, people); }
};

// The returned pointer points into the vector passed in, so that vector must outlive it. Results
// without an action address are skipped, and null means that nothing matched.
search::SearchResult const* find(std::vector<search::SearchResult> const& results, std::string_view address)
{
    for (auto const& result : results) {
        if (result.action_address() && result.action_address()->resource == address)
            return &result;
    }
    return nullptr;
}

TEST(ChatSearchProvider, BuildsOneResultPerItemWithGroupsTitlesAndSubtitles)
{
    Lists lists;
    // Gives 200 characters in 300 bytes, since "é" takes two. A title cut at 96 bytes would hold
    // 64 characters, so the length check below can tell bytes from characters.
    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += (i % 2 ? "é" : "a");
    // Blank text with an image takes the file name as its title. Without an image, as in m_bare,
    // the title becomes "Attachment", and an author missing from the people list is shown by id.
    auto with_image = message("m_img", "c_general", "u_ana", "   ");
    with_image.attachment = document::ImageAttachment { "cat.png", "k", 1, 1 };
    lists.messages = { message("m_long", "c_general", "u_ana", long_text), with_image,
        message("m_bare", "c_lounge", "u_gone", " \n "), message("m_lost", "c_deleted", "u_ana", "lost message") };
    auto provider = lists.build();

    EXPECT_EQ(provider.name(), "Chat");
    EXPECT_FALSE(provider.icon_name());
    // One workspace, three channels, one category, three messages and two people make ten. The
    // fourth message names a channel that is not in the list, so it is left out of the index.
    EXPECT_EQ(provider.indexed_count(), std::optional<std::size_t>(1 + 3 + 1 + 3 + 2))
        << "the lost message has no result";

    struct Expect {
        std::string query;
        std::string address;
        std::string group;
        std::string title;
        std::optional<std::string> subtitle;
        std::uint8_t hint;
    };
    // Hints depend on the kind of item: 255 for workspaces, categories and people, 83 for channels
    // and messages. Titles here have no space after "#" or "🔊", unlike the labels that resolve()
    // gives.
    Expect const cases[] = {
        { "my workspace", "chat.workspace:ws_home", "Workspaces", "My Workspace", "Workspace", 255 },
        { "general", "chat.channel:c_general", "Conversations", "#general", "My Workspace", 83 },
        { "lounge", "chat.channel:c_lounge", "Conversations", "🔊Lounge", "My Workspace · Music and more", 83 },
        { "orphan", "chat.channel:c_orphan", "Conversations", "#orphan", "Workspace", 83 },
        { "projects", "chat.category:cat_1", "Categories", "Projects", "My Workspace · collapsed", 255 },
        { "cat", "chat.message:m_img", "Messages", "cat.png", "Ana · #general · My Workspace", 83 },
        { "u_gone", "chat.message:m_bare", "Messages", "Attachment", "u_gone · 🔊Lounge · My Workspace", 83 },
        { "helper", "chat.person:u_bot", "People", "Helper Bot", "Agent", 255 },
        { "u_ana", "chat.person:u_ana", "People", "Ana", "Person", 255 },
    };
    for (auto const& c : cases) {
        auto results = provider.search(c.query);
        auto const* result = find(results, c.address);
        // Must be fatal, since the lines below dereference the pointer.
        ASSERT_TRUE(result) << c.query << " → " << c.address;
        EXPECT_EQ(result->group, c.group) << c.address;
        EXPECT_EQ(result->title, c.title) << c.address;
        EXPECT_EQ(result->subtitle, c.subtitle) << c.address;
        EXPECT_EQ(result->hint, c.hint) << c.address;
        EXPECT_EQ(result->action_address()->action, "open");
    }

    // 96 characters, not bytes; the search text keeps the whole message.
    auto results = provider.search("aeaeae");
    auto const* long_result = find(results, "chat.message:m_long");
    ASSERT_TRUE(long_result);
    EXPECT_EQ(g_utf8_strlen(long_result->title.c_str(), -1), 96);
    EXPECT_TRUE(find(provider.search(std::string(1, 'a') + "e" + "a"), "chat.message:m_long"));
    EXPECT_TRUE(provider.search("lost").empty());
}

TEST(ChatSearchProvider, CapsResultsAndForwardsPaging)
{
    // All 600 messages match "status" equally well and carry no time, so their place in the list
    // decides which is newest.
    Lists lists;
    for (int i = 0; i < 600; ++i)
        lists.messages.push_back(
            message("m_" + std::to_string(i), "c_general", "u_ana", "status update " + std::to_string(i)));
    auto provider = lists.build();
    // 256 is both the default and the upper bound: asking for 1000 gives no more, while a smaller
    // limit is kept.
    EXPECT_EQ(provider.search("status").size(), 256u);
    EXPECT_EQ(provider.search("status", 1000).size(), 256u);
    EXPECT_EQ(provider.search("status", 3).size(), 3u);
    EXPECT_EQ(provider.search("status").front().title, "status update 599") << "newest first among equals";

    // The first page of 100 covers messages 599 down to 500, so the page after its cursor has to
    // begin at 499 with no gap or repeat.
    auto page = provider.query_page("status", std::nullopt, 100, 1000);
    ASSERT_TRUE(page.next);
    EXPECT_TRUE(provider.cursor_is_current(*page.next));
    EXPECT_EQ(provider.query_page("status", page.next, 100, 1000).results.front().title, "status update 499");
}

TEST(ChatSearchProvider, DuplicateMessageIdsKeepTheLastInserted)
{
    Lists lists;
    // Both texts contain "copy", yet one result comes back. The later record replaces the earlier
    // one completely, so "first" no longer matches.
    lists.messages = { message("m_dup", "c_general", "u_ana", "first copy"),
        message("m_dup", "c_lounge", "u_ana", "second copy") };
    auto provider = lists.build();
    EXPECT_TRUE(provider.search("first").empty());
    auto results = provider.search("copy");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].title, "second copy");
}

TEST(ChatSearchProvider, ResolvesOnlyTheOpenActionOfKnownRecords)
{
    Lists lists;
    // The parent m_root is not among the messages. It is still passed on in the RevealMessage, so
    // resolving a reply does not depend on its parent being listed.
    auto reply = message("m_reply", "c_general", "u_ana", "the reply");
    reply.parent = "m_root";
    lists.messages = { reply, message("m_orphan", "c_orphan", "u_ana", "x"),
        message("m_lost", "c_deleted", "u_ana", "y") };
    auto provider = lists.build();

    auto lounge = provider.resolve({ "chat.channel:c_lounge", "open" });
    ASSERT_TRUE(lounge);
    EXPECT_EQ(lounge->label, "🔊 Lounge");
    EXPECT_EQ(lounge->kind, "chat.channel");
    ASSERT_EQ(lounge->actions.size(), 1u);
    EXPECT_EQ(lounge->actions[0].name, "open");
    EXPECT_EQ(lounge->actions[0].label, "Open conversation");
    EXPECT_EQ(lounge->actions[0].request_type, actions::OperationType::View);
    EXPECT_EQ(*lounge->actions[0].fixed_action(), encode_operation(OpenChannel { "ws_home", "c_lounge" }));
    EXPECT_TRUE(lounge->children.empty());

    auto message_resource = provider.resolve({ "chat.message:m_reply", "open" });
    ASSERT_TRUE(message_resource);
    EXPECT_EQ(message_resource->label, "the reply");
    EXPECT_EQ(*message_resource->actions[0].fixed_action(),
        encode_operation(RevealMessage { "ws_home", "c_general", "m_reply", "m_root" }));

    auto category = provider.resolve({ "chat.category:cat_1", "open" });
    ASSERT_TRUE(category);
    EXPECT_EQ(*category->actions[0].fixed_action(), encode_operation(OpenCategory { "ws_home", "cat_1" }));
    EXPECT_TRUE(provider.resolve({ "chat.person:u_bot", "open" }));
    EXPECT_TRUE(provider.resolve({ "chat.workspace:ws_home", "open" }));

    // Covers an unsupported action, an unknown channel, a message whose channel has no known
    // workspace, a message whose channel is unknown, and two kinds that the resource tree offers
    // but search does not.
    for (auto const& missing : std::vector<actions::ActionAddress> { { "chat.channel:c_lounge", "delete" },
             { "chat.channel:c_nope", "open" }, { "chat.message:m_orphan", "open" }, { "chat.message:m_lost", "open" },
             { "chat.people", "open" }, { "chat.call:c_lounge", "open" } })
        EXPECT_FALSE(provider.resolve(missing)) << missing.encode();
}

} // namespace
} // namespace chat_actions
