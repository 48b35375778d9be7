/*
 * Turns addresses into resources over the fixture document and checks their labels, actions and
 * children, then decodes the actions to see what they would do. An action is either fixed, with
 * its encoded content ready, or built by invoke() from a "value" argument. Edits of the document
 * are decoded with action_from_json, while navigation and imports are encoded operations that
 * carry a request type. Further tests cover the limits on listings, dispatch through an
 * ActionHost, and ResourceTree, whose cached answers must match those of the plain functions.
 */
#include "fixture.h"

#include "src/actions/action_json.h"
#include "src/actions/chat_action_decoder.h"
#include "src/actions/resource_tree.h"
#include "src/document/readers.h"

namespace chat_actions {
namespace {

using actions::Resource;

// The user and workspace that most tests ask for. The user decides whether a reaction offers "add"
// or "remove" and who is the author of a post; the workspace decides which root is listed first.
TreeRequest const me_request { "u_me", "ws_home" };

// Keeps the published order, because the tests treat the order of actions as part of the result.
std::vector<std::string> action_names(Resource const& resource)
{
    std::vector<std::string> names;
    for (auto const& action : resource.actions)
        names.push_back(action.name);
    return names;
}

// Decodes the ready-made content so that tests can compare typed values instead of JSON text. A
// missing action is reported without ending the test, and a decode that gives nothing yields a
// default ChatAction.
ChatAction fixed_action(Resource const& resource, std::string_view name)
{
    auto const* spec = resource.find_action(name);
    if (!spec || !spec->fixed_action())
        ADD_FAILURE() << "no fixed action " << name << " on " << resource.address;
    auto decoded = action_from_json(spec ? spec->fixed_action()->json : "");
    return decoded ? *decoded : ChatAction {};
}

// Invokes an action and returns the typed result. With nullopt the "value" argument is left unset,
// which is a different input from a blank string. If the action decodes to another type than T,
// std::get throws and the test fails.
template <typename T>
T invoked(Resource const& resource, std::string_view name, std::optional<std::string> value)
{
    actions::ActionArgs args;
    if (value)
        args.set("value", *value);
    auto invocation = resource.invoke(name, args);
    EXPECT_TRUE(invocation);
    auto decoded = action_from_json(invocation->action.json);
    EXPECT_TRUE(decoded) << invocation->action.json;
    return std::get<T>(*decoded);
}

Resource resolved(crdt::Document const& doc, std::string_view address)
{
    auto resource = resolve_resource(doc, me_request, address);
    if (!resource) {
        ADD_FAILURE() << "nothing at " << address;
        // An empty resource lets the remaining cases run after the failure has been recorded.
        return {};
    }
    // The resource must report the same address it was asked for, so that a caller can store it
    // and resolve it again later.
    EXPECT_EQ(resource->address, address);
    return *resource;
}

TEST(ResourceTree, ResolvesEveryKindWithItsActionsInOrder)
{
    auto doc = testing::make_fixture();
    struct Case {
        std::string address;
        std::string kind;
        std::string label;
        std::vector<std::string> actions;
        std::size_t children;
    };
    // Several rows depend on state. cat_voice is collapsed and offers "expand", while cat_text
    // offers "collapse". The user gave 👍 but not 🎉, so one offers "remove" and the other "add".
    // The voice channel has its call as a child. m_3 has three children, one image and two
    // reactions, while m_1 has none, so its reply is not listed under it.
    Case const cases[] = {
        { "chat.people", "chat.people", "People", {}, 0 },
        { "chat.workspace:ws_home", "chat.workspace", "My Workspace", { "open", "new-channel", "new-category" }, 0 },
        { "chat.channel:c_general", "chat.channel", "# general",
            { "open", "post", "attach", "rename", "archive", "mark-read", "delete" }, 0 },
        { "chat.channel:c_lounge", "chat.channel", "🔊 Lounge",
            { "open", "post", "attach", "rename", "archive", "mark-read", "delete" }, 1 },
        { "chat.category:cat_voice", "chat.category", "Voice Channels", { "open", "rename", "expand", "delete" }, 0 },
        { "chat.category:cat_text", "chat.category", "Text Channels", { "open", "rename", "collapse", "delete" }, 0 },
        { "chat.person:u_bot", "chat.person", "Helper Bot", { "open" }, 0 },
        { "chat.call:c_lounge", "chat.call", "Call: 🔊 Lounge", { "open", "join" }, 0 },
        { "chat.attachment:m_3", "chat.attachment", "photo.png", { "open-message" }, 0 },
        { "chat.reaction:m_3:👍", "chat.reaction", "👍 · 2", { "open-message", "remove" }, 0 },
        { "chat.reaction:m_3:🎉", "chat.reaction", "🎉 · 1", { "open-message", "add" }, 0 },
        { "chat.message:m_1", "chat.message", "Ana: Hello @Me", { "open", "edit", "react", "pin", "delete" }, 0 },
        // Empty text with an image: labelled with the file name; attachment then reactions as children.
        { "chat.message:m_3", "chat.message", "Ana: photo.png", { "open", "edit", "react", "pin", "delete" }, 3 },
    };
    for (auto const& c : cases) {
        auto resource = resolved(doc, c.address);
        EXPECT_EQ(resource.kind, c.kind) << c.address;
        EXPECT_EQ(resource.label, c.label) << c.address;
        EXPECT_EQ(action_names(resource), c.actions) << c.address;
        EXPECT_EQ(resource.children.size(), c.children) << c.address;
        // "delete" is the one destructive action. Archiving a channel or removing a reaction is
        // not marked so, since either can be undone by its counterpart.
        for (auto const& action : resource.actions)
            EXPECT_EQ(action.is_destructive(), action.name == "delete") << c.address << " " << action.name;
    }
    auto message = resolved(doc, "chat.message:m_3");
    EXPECT_EQ(message.children[0].address, "chat.attachment:m_3");
    EXPECT_EQ(message.children[1].address, "chat.reaction:m_3:👍");

    // These fail for different reasons: an unknown channel, a message without an image, an emoji
    // nobody used, a reaction address without its emoji, a call on a text channel, an empty id, an
    // id where none is allowed, an unknown kind and an empty address.
    for (std::string_view missing : { "chat.channel:c_gone", "chat.attachment:m_1", "chat.reaction:m_3:🚀",
             "chat.reaction:m_3", "chat.call:c_general", "chat.message:", "chat.people:x", "chat.thing:1", "" })
        EXPECT_FALSE(resolve_resource(doc, me_request, missing)) << missing;
}

TEST(ResourceTree, OperationsCarryRequestTypes)
{
    auto doc = testing::make_fixture();
    auto channel = resolved(doc, "chat.channel:c_general");
    EXPECT_EQ(channel.find_action("open")->request_type, actions::OperationType::View);
    EXPECT_EQ(channel.find_action("open")->fixed_action()->json,
        R"({"OpenChannel":{"workspace":"ws_home","channel":"c_general"}})");
    auto attach = channel.invoke("attach", [] {
        actions::ActionArgs a;
        a.set("value", "/var/workspace/r.pdf");
        return a;
    }());
    ASSERT_TRUE(attach);
    // The request type has to match what perform_operation demands: imports are refused unless
    // they come as Effect, and navigation unless it comes as View.
    EXPECT_EQ(attach->request_type, actions::OperationType::Effect);
    EXPECT_EQ(attach->action, encode_operation(ImportAttachment { "c_general", "/var/workspace/r.pdf" }));
    // Posting is an edit of the document, not an operation, so it carries no request type.
    EXPECT_FALSE(channel.find_action("post")->request_type);

    // A reply carries its parent in the operation, which is what lets the reveal open the thread.
    auto reply = resolved(doc, "chat.message:m_2");
    EXPECT_EQ(reply.find_action("open")->fixed_action()->json,
        R"({"RevealMessage":{"workspace":"ws_home","channel":"c_general","message":"m_2","parent":"m_1"}})");
}

TEST(ResourceTree, ParametersAreTrimmedOrDefaulted)
{
    auto doc = testing::make_fixture();
    auto workspace = resolved(doc, "chat.workspace:ws_home");
    // A blank name is replaced by the default here, and so is a missing one for the category
    // below.
    auto channel = invoked<CreateChannel>(workspace, "new-channel", "   ");
    EXPECT_EQ(channel.name, "new-channel");
    EXPECT_EQ(channel.category, "");
    EXPECT_EQ(channel.kind, ChannelKind::Text);
    EXPECT_TRUE(channel.id.starts_with("c_"));
    // The prefix "c_" takes 2 characters and the generated part 32.
    EXPECT_EQ(channel.id.size(), 34u);
    EXPECT_EQ(invoked<CreateChannel>(workspace, "new-channel", "  ops  ").name, "ops");
    EXPECT_NE(invoked<CreateChannel>(workspace, "new-channel", "x").id, channel.id) << "a fresh id per invocation";
    auto category = invoked<CreateCategory>(workspace, "new-category", std::nullopt);
    EXPECT_EQ(category.name, "New Category");
    EXPECT_TRUE(category.id.starts_with("cat_"));

    auto general = resolved(doc, "chat.channel:c_general");
    // Unlike creation, renaming has no default: blank input is trimmed to an empty name and passed
    // on as it is.
    EXPECT_EQ(invoked<RenameChannel>(general, "rename", "  "), (RenameChannel { "c_general", "" }));
    auto post = invoked<SendMessage>(general, "post", " hi @ana and @Helper Bot! ");
    EXPECT_EQ(post.text, " hi @ana and @Helper Bot! ") << "the text is posted unchanged";
    EXPECT_EQ(post.author, "u_me");
    // The time is not known beforehand, so just a lower bound is checked.
    EXPECT_GT(post.ts, 1700000000);
    ASSERT_EQ(post.mentions.size(), 2u);
    // Offsets count from the untrimmed text. In " hi @ana and @Helper Bot! " the leading space
    // puts the first "@" at 4 and the second at 13, with lengths 4 and 11. Trimming the text would
    // shift both by one.
    EXPECT_EQ(post.mentions[0], (Mention { "u_ana", 4, 4, false }));
    EXPECT_EQ(post.mentions[1], (Mention { "u_bot", 13, 11, true }));
    // c_general holds three messages, but m_2 is a reply in a thread, so the read count is 2.
    EXPECT_EQ(fixed_action(general, "mark-read"), (ChatAction { MarkRead { "c_general", "u_me", 2 } }))
        << "thread replies do not count";

    auto message = resolved(doc, "chat.message:m_1");
    // The emoji is trimmed because it serves as a key in reaction addresses. Edited text, like
    // posted text, keeps its spaces.
    EXPECT_EQ(invoked<AddReaction>(message, "react", " 🚀 "), (AddReaction { "c_general", "m_1", "🚀", "u_me" }));
    EXPECT_EQ(invoked<EditMessage>(message, "edit", " spaced ").text, " spaced ");
}

TEST(ResourceTree, ConditionalActionsFollowTheState)
{
    auto doc = testing::make_fixture();
    testing::must(document::set_channel_archived(doc, "c_random", true));
    testing::must(document::set_pinned(doc, "c_general", "m_1", true));
    testing::must(document::add_voice_member(doc, "c_lounge", "u_me"));
    // Puts the user into the call as a member whose second flag is set; the offers checked below
    // follow from these two writes.
    testing::must(document::set_call_state(doc, "c_lounge", "u_me", document::CallFlags { false, true, false, false }));

    auto archived = resolved(doc, "chat.channel:c_random");
    // The action carries the wanted state, false for not archived, instead of a toggle.
    // Dispatching it twice therefore asks for the same result. The pin action below works the same
    // way.
    EXPECT_EQ(fixed_action(archived, "unarchive"), (ChatAction { ArchiveChannel { "c_random", false } }));
    EXPECT_FALSE(archived.find_action("archive"));
    EXPECT_EQ(archived.label, "# random");

    auto pinned = resolved(doc, "chat.message:m_1");
    EXPECT_EQ(fixed_action(pinned, "unpin"), (ChatAction { PinMessage { "c_general", "m_1", false } }));

    auto call = resolved(doc, "chat.call:c_lounge");
    // A member is offered "leave" in place of "join", along with the call controls. In the
    // untouched fixture nobody is in the call, and the offers are just "open" and "join".
    EXPECT_EQ(action_names(call), (std::vector<std::string> { "open", "leave", "unmute", "deafen", "audio-only" }));
    // Each control sends the full set of four flags, not a difference. From false, true, false,
    // false, "unmute" clears the second and sets the first, "deafen" sets the third and
    // "audio-only" the fourth; the rest are carried over unchanged.
    EXPECT_EQ(fixed_action(call, "unmute"),
        (ChatAction { SetCallState { "c_lounge", "u_me", true, false, false, false } }));
    EXPECT_EQ(fixed_action(call, "deafen"),
        (ChatAction { SetCallState { "c_lounge", "u_me", false, true, true, false } }));
    EXPECT_EQ(fixed_action(call, "audio-only"),
        (ChatAction { SetCallState { "c_lounge", "u_me", false, true, false, true } }));

    // Another user sees the reaction offers reversed.
    auto reaction = resolve_resource(doc, TreeRequest { "u_bot", "ws_home" }, "chat.reaction:m_3:👍");
    ASSERT_TRUE(reaction);
    EXPECT_EQ(action_names(*reaction), (std::vector<std::string> { "open-message", "add" }));

    // A blank stored name does not give a blank label: the word "channel" stands in for it, still
    // with the voice sign in front.
    testing::must(document::rename_channel(doc, "c_lounge", "  "));
    EXPECT_EQ(resolved(doc, "chat.channel:c_lounge").label, "🔊 channel");
}

TEST(ResourceTree, ListingIsBoundedAndPutsTheCurrentWorkspaceFirst)
{
    crdt::Document doc;
    for (int w = 0; w < 10; ++w) {
        std::string ws = "ws_" + std::to_string(w);
        testing::must(document::upsert_workspace(doc, ws, "W" + std::to_string(w), "W", 0, w));
        // 30 channels and 10 categories each: the 72 children run out in the second workspace.
        for (int c = 0; c < 30; ++c)
            testing::must(document::upsert_channel(doc, "c_" + std::to_string(w) + "_" + std::to_string(c), ws, "", "n",
                "", document::ChannelKind::Text, c));
        for (int c = 0; c < 10; ++c)
            testing::must(
                document::upsert_category(doc, "cat_" + std::to_string(w) + "_" + std::to_string(c), ws, "k", c));
    }
    for (int p = 0; p < 30; ++p)
        testing::must(
            document::upsert_user(doc, "u_" + std::to_string(100 + p), "P", "P", 0, document::PersonStatus::Online));

    // Asks for a workspace from the middle of the order, so that its move to the front can be
    // seen.
    auto roots = resource_roots(doc, TreeRequest { "u_me", "ws_5" });
    ASSERT_EQ(roots.size(), 3u) << "two workspaces use up the budget, then people";
    EXPECT_EQ(roots[0].address, "chat.workspace:ws_5");
    // ws_5 takes 30 channels and 10 categories, 40 of the 72. That leaves 32 for ws_0, its 30
    // channels and 2 categories, and nothing for the remaining workspaces, which are not listed.
    EXPECT_EQ(roots[0].children.size(), 40u);
    EXPECT_EQ(roots[1].address, "chat.workspace:ws_0");
    EXPECT_EQ(roots[1].children.size(), 32u);
    EXPECT_EQ(roots[1].children.back().kind, "chat.category") << "channels first, then categories";
    EXPECT_EQ(roots[2].address, "chat.people");
    // 30 people exist but 23 are listed, so this group is cut off as well, though not left out
    // once the 72 are spent.
    EXPECT_EQ(roots[2].children.size(), 23u);

    // Empty workspaces use up no children, which brings out the separate limit on their number: 8
    // of the 10 are listed, and people make the ninth root.
    crdt::Document many;
    for (int w = 0; w < 10; ++w)
        testing::must(document::upsert_workspace(many, "ws_" + std::to_string(w), "W", "W", 0, w));
    auto listed = resource_roots(many, TreeRequest { "u_me", "ws_9" });
    ASSERT_EQ(listed.size(), 9u);
    // The current workspace is last by order and would fall outside the limit if it were not moved
    // to the front before the cut.
    EXPECT_EQ(listed[0].address, "chat.workspace:ws_9");
    EXPECT_EQ(listed[1].address, "chat.workspace:ws_0");
    EXPECT_EQ(listed[8].address, "chat.people");
}

TEST(ResourceTree, ListedChannelsCarryTheirCallsAndDeletesAreDestructive)
{
    auto doc = testing::make_fixture();
    auto roots = resource_roots(doc, me_request);
    ASSERT_EQ(roots.size(), 3u);
    auto const& home = roots[0];
    std::vector<std::string> children;
    for (auto const& child : home.children)
        children.push_back(child.address);
    // Channels are sorted by their own order across categories: c_lounge has order 0 in cat_voice
    // and comes before c_random, which has order 1 in cat_text.
    EXPECT_EQ(children,
        (std::vector<std::string> { "chat.channel:c_general", "chat.channel:c_lounge", "chat.channel:c_random",
            "chat.category:cat_text", "chat.category:cat_voice" }));
    // Uses at(0), so a missing call throws and fails the test instead of reading past the end.
    EXPECT_EQ(home.children[1].children.at(0).address, "chat.call:c_lounge");
    EXPECT_TRUE(home.children[0].find_action("delete")->is_destructive());
    EXPECT_EQ(roots[2].children.size(), 3u);
}

// Invoking a published action and dispatching what it builds changes the document.
TEST(ResourceTree, InvokedActionsWorkEndToEnd)
{
    auto doc = testing::make_fixture();
    actions::ActionHost host;
    // The host needs the chat decoder before the first dispatch; without it the encoded chat
    // actions could not be turned back into edits.
    ASSERT_TRUE(register_chat_action_decoder(host.registry()));
    // Resolves the address anew on each run, so each step sees the changes of the one before. A
    // fatal check leaves just this lambda, and the steps after it still run.
    auto run = [&](std::string_view address, std::string_view action, std::string value) {
        auto resource = resolve_resource(doc, me_request, address);
        ASSERT_TRUE(resource) << address;
        actions::ActionArgs args;
        args.set("value", std::move(value));
        auto invocation = resource->invoke(action, args);
        ASSERT_TRUE(invocation);
        ASSERT_TRUE(host.dispatch(doc, invocation->action)) << invocation->action.json;
    };
    run("chat.channel:c_general", "post", "from outside");
    run("chat.channel:c_general", "rename", "  lobby ");
    run("chat.message:m_1", "react", "🚀");
    // "join" and "delete" need no input, yet the helper sets "value" for them too; invoke() has to
    // accept the extra argument.
    run("chat.call:c_lounge", "join", "");
    run("chat.channel:c_random", "delete", "");

    auto messages = document::read_messages(doc, "c_general");
    EXPECT_EQ(messages.back().text, "from outside");
    EXPECT_EQ(messages.back().author, "u_me");
    // The name was given as "  lobby ", so the label shows that trimming happened before the
    // change was stored.
    EXPECT_EQ(resolved(doc, "chat.channel:c_general").label, "# lobby");
    EXPECT_EQ(messages.front().reactions.at(0).emoji, "🚀");
    EXPECT_EQ(document::read_voice_members(doc, "c_lounge").size(), 1u);
    EXPECT_FALSE(resolve_resource(doc, me_request, "chat.channel:c_random"));
    // One log entry for each of the five dispatched actions.
    EXPECT_EQ(host.log().size(), 5u);
}

} // namespace
} // namespace chat_actions

namespace chat_actions {
namespace {

// The caching tree answers exactly like the plain functions, across changes
// and while writes are still uncommitted.
TEST(ResourceTreeIndex, FollowsEveryChangeOfTheDocument)
{
    auto doc = testing::make_fixture();
    // One tree lives through the whole test, so an answer cached before a change would show up as
    // a difference after it.
    ResourceTree tree;
    // Compares the cached and the plain answer for one address. Whether anything was found is
    // compared first, since an address with no resource is a valid case here, such as m_new before
    // it is sent.
    auto same = [&](std::string_view address) {
        auto cached = tree.resolve(doc, me_request, address);
        auto plain = resolve_resource(doc, me_request, address);
        ASSERT_EQ(cached.has_value(), plain.has_value()) << address;
        if (!plain)
            return;
        EXPECT_EQ(cached->label, plain->label) << address;
        EXPECT_EQ(action_names(*cached), action_names(*plain)) << address;
        for (std::size_t i = 0; i < plain->actions.size(); ++i) {
            // Actions that take a value have no content until they are invoked, so for those the
            // names compared above have to do.
            if (plain->actions[i].fixed_action()) {
                EXPECT_EQ(*cached->actions[i].fixed_action(), *plain->actions[i].fixed_action()) << address;
            }
        }
        EXPECT_EQ(cached->children.size(), plain->children.size()) << address;
    };
    // m_2 is deleted later and m_new appears later. c_general carries a read count that depends on
    // its messages, and the reaction and the attachment hang on m_3, which stays as it is.
    std::string_view const addresses[] = { "chat.message:m_2", "chat.message:m_new", "chat.channel:c_general",
        "chat.reaction:m_3:👍", "chat.attachment:m_3" };
    auto check_all = [&] {
        for (auto address : addresses)
            same(address);
    };
    // Resolves everything once before the first change, so that the tree has had the chance to
    // cache the old state.
    check_all();

    testing::send(doc, "c_general", "m_new", "u_ana", "uncommitted"); // pending: index bypassed
    ASSERT_TRUE(doc.has_pending());
    check_all();
    // The comparison alone would also pass if both sides found nothing, so this makes sure the
    // uncommitted message is really visible.
    EXPECT_TRUE(tree.resolve(doc, me_request, "chat.message:m_new"));

    doc.commit();
    // After the commit the index may be used again, and it has to include the message that was
    // resolved without it a moment ago.
    check_all();
    testing::must(document::delete_message(doc, "c_general", "m_2"));
    doc.commit();
    // Tests the other direction: an entry that was found before must vanish with the commit and
    // not be answered from the old index.
    EXPECT_FALSE(tree.resolve(doc, me_request, "chat.message:m_2"));
    check_all();
    EXPECT_EQ(tree.roots(doc, me_request).size(), resource_roots(doc, me_request).size());
}

} // namespace
} // namespace chat_actions
