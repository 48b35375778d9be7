// What a screen reader finds in the chat window and what it can do there:
// the tree built from the last frame, and semantic actions that act as a
// click or typing would.

#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/platform/shell/app_requests.h"
#include "tests/core/window_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace core::testing;

class Accessibility : public Window {
protected:
    ui::AccessNode const& node(ui::AccessNode const& tree, std::string const& id)
    {
        auto const* found = tree.find(id);
        static ui::AccessNode none;
        EXPECT_TRUE(found) << "no node " << id;
        return found ? *found : none;
    }
};

TEST_F(Accessibility, LabelsRolesAndStatesOfWhatIsOnScreen)
{
    // Three unread messages in a second channel; Ada's own 👍 on Bob's.
    add_person(doc, "u_bob", "Bob");
    add_channel(doc, "c_design", "ws_home", 1);
    for (int i = 0; i < 3; ++i) {
        document::NewMessage m;
        m.author = "u_bob";
        m.ts = 1700000300 + i;
        m.text = "design note " + std::to_string(i);
        expect_ok(document::insert_message(doc, "c_design", "m_design" + std::to_string(i), m));
    }
    frame();
    click(HitKind::Reaction, "m_bob", "👍");
    frame();

    auto tree = app->accessibility_tree();
    EXPECT_EQ(tree.label, "Chat");
    EXPECT_EQ(tree.description, "Channels in the current Vuma workspace");
    struct Case {
        std::string id;
        std::string label;
        std::uint8_t role;
        bool state;
    };
    std::vector<Case> cases {
        { "chat.inbox", "Inbox, 3 unread", ui::role::Tab, false },
        { "chat.current-context", "My Workspace channels, current workspace", ui::role::Tab, true },
        { "chat.channel:c_general", "# general", ui::role::ListItem, true },
        { "chat.channel:c_design", "# c_design, 3 unread", ui::role::ListItem, false },
        { "chat.voice-channel:c_lounge", "🔊 Lounge", ui::role::ListItem, false },
        { "chat.reaction:m_bob:👍", "Remove 👍 reaction", ui::role::ToggleButton, true },
        { "chat.send", "Send message", ui::role::Button, false },
        { "chat.composer", "Message composer", ui::role::Button, false },
        { "message:m_bob", "Bob: morning", ui::role::ListItem, false },
        { "conversation-heading", "# general", ui::role::Heading, false },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.id);
        auto const& n = node(tree, k.id);
        EXPECT_EQ(n.label, k.label);
        EXPECT_EQ(n.role, k.role);
        EXPECT_EQ(n.state, k.state);
    }
    // The message reads its time and reactions in its description; the
    // composer carries its text for editing; no element comes twice.
    EXPECT_NE(node(tree, "message:m_bob").description.find("👍 2"), std::string::npos);
    EXPECT_EQ(node(tree, "chat.composer").text, std::string());
    std::set<std::string> ids;
    for (auto const& child : tree.children)
        EXPECT_TRUE(ids.insert(child.id).second) << child.id;
    EXPECT_EQ(tree.children.size(), app->window.focusable_regions().size() + 2);

    // In the inbox, channel rows say where they are from.
    click(HitKind::Inbox);
    frame();
    tree = app->accessibility_tree();
    EXPECT_EQ(tree.description, "Inbox: conversations across Vuma workspaces");
    EXPECT_EQ(node(tree, "chat.inbox").state, true);
    EXPECT_EQ(node(tree, "chat.channel:c_design").label, "# c_design, from My Workspace, 3 unread");
}

TEST_F(Accessibility, SemanticActionsTypeIntoTheComposerAndPressLikeClicks)
{
    ui::SemanticAction set_text { ui::SemanticActionKind::SetText, "hello from a screen reader" };
    ASSERT_TRUE(app->semantic_action("chat.composer", set_text));
    // What was typed is the local user's draft, as typing makes it.
    frame();
    EXPECT_EQ(app->composer.text(), "hello from a screen reader");
    EXPECT_EQ(app->accessibility_tree().find("chat.composer")->text, "hello from a screen reader");

    ASSERT_TRUE(app->semantic_action("chat.send", {}));
    frame();
    EXPECT_EQ(message_texts().back(), "hello from a screen reader");
    EXPECT_TRUE(app->composer.text().empty());

    // Read-only: the press is taken, and sends nothing, as a click would.
    app->permissions = ui::PermissionContext::permissive().revoking(ui::Capability::Write);
    frame();
    auto before = message_texts();
    EXPECT_FALSE(app->semantic_action("chat.composer", set_text));
    (void)app->semantic_action("chat.send", {});
    frame();
    EXPECT_EQ(message_texts(), before);

    // Unknown ids and menu items without a menu are not handled.
    EXPECT_FALSE(app->semantic_action("chat.channel:c_nowhere", {}));
    EXPECT_FALSE(app->semantic_action("context-menu:item:0", {}));
}

// What the session bus carries: the same tree as JSON, and the same
// actions given as JSON text, answered with the bus's errors.
TEST_F(Accessibility, OtherSoftwareReadsTheTreeAndActsThroughTheFrameworksRequests)
{
    auto tree = nlohmann::json::parse(shell::requests::accessibility_tree(*app));
    EXPECT_EQ(tree["label"], "Chat");
    std::vector<std::string> ids;
    for (auto const& child : tree["children"])
        ids.push_back(child["id"]);
    for (auto const* id : { "chat.composer", "chat.send", "message-list", "conversation-heading" })
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;

    ui::App& framework_view = *app;
    auto typed = shell::requests::semantic_action(
        framework_view, "chat.composer", R"({"kind":"SetText","text":"asked over the bus"})");
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(*typed, R"({"handled":true})");
    ASSERT_TRUE(shell::requests::semantic_action(framework_view, "chat.send", R"({"kind":"Press"})"));
    frame();
    EXPECT_EQ(message_texts().back(), "asked over the bus");

    struct Bad {
        std::string node;
        std::string action;
        std::string error;
    };
    for (auto const& bad : std::vector<Bad> {
             { "chat.composer", "{", shell::request_error::invalid_args },
             { "chat.composer", R"({"kind":"SetText","text":7})", shell::request_error::invalid_args },
             { "chat.channel:c_nowhere", R"({"kind":"Press"})", shell::request_error::not_handled },
         }) {
        SCOPED_TRACE(bad.node + " " + bad.action);
        auto reply = shell::requests::semantic_action(framework_view, bad.node, bad.action);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().name, bad.error);
    }
    frame();
    EXPECT_EQ(message_texts().back(), "asked over the bus");
}

TEST_F(Accessibility, AContextMenuIsReadAndChosenFromThroughItsNodes)
{
    secondary_click(*find(HitKind::Channel, "c_general"));
    ASSERT_TRUE(app->context_menu);
    frame();
    auto tree = app->accessibility_tree();
    auto const& menu = tree.children.back();
    ASSERT_FALSE(menu.children.empty());
    std::string item_id;
    for (auto const& item : menu.children) {
        if (item.label == "Rename")
            item_id = item.id;
    }
    ASSERT_FALSE(item_id.empty()) << "no \"Rename\" item";
    EXPECT_TRUE(app->semantic_action(item_id, {}));
    EXPECT_FALSE(app->context_menu);
    EXPECT_TRUE(app->window.renaming);
    // The rename field takes the new name as text.
    frame();
    ASSERT_TRUE(app->semantic_action("chat.rename", { ui::SemanticActionKind::SetText, "announcements" }));
    EXPECT_EQ(app->rename_input.text(), "announcements");
}

TEST_F(Accessibility, OneNodeHoldsTheKeyboardFocus)
{
    auto focused = [&] {
        std::vector<std::string> ids;
        std::vector<ui::AccessNode const*> stack;
        auto tree = app->accessibility_tree();
        stack.push_back(&tree);
        while (!stack.empty()) {
            auto const* n = stack.back();
            stack.pop_back();
            if (n->focused)
                ids.push_back(n->id);
            for (auto const& c : n->children)
                stack.push_back(&c);
        }
        return ids;
    };
    // Typing goes to the composer until the focus is moved.
    EXPECT_EQ(focused(), std::vector<std::string> { "chat.composer" });
    ASSERT_TRUE(app->semantic_action("chat.send", { ui::SemanticActionKind::Focus }));
    frame();
    EXPECT_EQ(focused(), std::vector<std::string> { "chat.send" });
    key(ui::Key::Tab);
    auto moved = focused();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0], "chat.send");
}

} // namespace
} // namespace core
