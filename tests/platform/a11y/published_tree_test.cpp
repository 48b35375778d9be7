/*
 * Checks how an access tree is flattened into its published form and how two such forms are
 * compared. In the table test each row edits a fresh copy of base_tree, and the diff against the
 * unedited tree must give the row's ids, fields and focus. The other test looks at a single
 * published tree: its unique ids, node order, parent links and container bounds.
 */
#include "src/platform/a11y/published_tree.h"

#include <gtest/gtest.h>

#include <functional>

namespace a11y {
namespace {

// The id is copied, not moved, because the label reads it in the same call, where the order of
// evaluation is not fixed. Nodes made here share one rectangle; containers built straight from
// with_children are given none.
ui::AccessNode node(std::string id, std::uint8_t role = ui::role::Button, std::vector<ui::AccessNode> children = {})
{
    auto n = ui::AccessNode::with_children(id, "label of " + id, role, std::move(children));
    n.bounds = ui::Rect { 0, 0, 10, 10 };
    return n;
}

// The tree the cases start from: a window with a send button, a composer,
// a message list of two and a heading.
ui::AccessNode base_tree()
{
    auto composer = node("chat.composer");
    composer.text = "draft";
    composer.focused = true;
    auto list = ui::AccessNode::with_children("message-list", "Messages", ui::role::List,
        { node("message:a", ui::role::ListItem), node("message:b", ui::role::ListItem) });
    // The order counts: the case that drops the heading erases it by position, as child 3.
    return ui::AccessNode::with_children("root", "Chat", ui::role::Window,
        { node("chat.send"), std::move(composer), std::move(list), node("conversation-heading", ui::role::Heading) });
}

// The id must exist, as the result of find is dereferenced unchecked. Casting const away is
// allowed because the caller's tree is itself not const. The reference lasts until a children
// vector that holds the node changes.
ui::AccessNode& child(ui::AccessNode& tree, std::string const& id)
{
    return const_cast<ui::AccessNode&>(*tree.find(id));
}

struct FieldChange {
    std::string id;
    std::string fields; // "label description state bounds text", those that changed
};

// Expected values for one edit. The lists are compared element by element, so their order is part
// of the expectation.
struct Case {
    std::string name;
    std::function<void(ui::AccessNode&)> edit;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> children_changed;
    std::vector<FieldChange> changed;
    // Three states: unset when focus did not change, an empty string when no node has it any more,
    // otherwise the id that now has it.
    std::optional<std::string> focus;
};

// Joins the names of the set flags in a fixed order, which the expected strings must follow:
// "description state" matches, "state description" would not.
std::string fields_of(NodeChange const& c)
{
    std::string out;
    auto add = [&](bool on, char const* name) {
        if (on)
            out += (out.empty() ? "" : " ") + std::string(name);
    };
    add(c.label, "label");
    add(c.description, "description");
    add(c.state, "state");
    add(c.bounds, "bounds");
    add(c.text, "text");
    return out;
}

TEST(PublishedTree, DiffSaysWhatChangedAndNothingMore)
{
    std::vector<Case> cases {
        { "a frame that changed nothing", [](auto&) {}, {}, {}, {}, {}, {} },
        { "a label", [](auto& t) { child(t, "chat.send").label = "Send now"; }, {}, {}, {},
            { { "chat.send", "label" } }, {} },
        { "a description and a state",
            [](auto& t) {
                child(t, "message:a").description = "edited";
                child(t, "message:a").state = true;
            },
            {}, {}, {}, { { "message:a", "description state" } }, {} },
        // The list has no rectangle of its own: it covers its items.
        { "a scrolled list moves its items",
            [](auto& t) {
                // The rectangles hold edges, not sizes. message:a stays at 0, 0, 10, 10 and
                // message:b drops to 0, 20, 10, 30, so the list grows to 0, 0, 10, 30 and is
                // reported as well, ahead of its item.
                child(t, "message:b").bounds = ui::Rect { 0, 20, 10, 30 };
            },
            {}, {}, {}, { { "message-list", "bounds" }, { "message:b", "bounds" } }, {} },
        { "typing", [](auto& t) { child(t, "chat.composer").text = "drafts"; }, {}, {}, {},
            { { "chat.composer", "text" } }, {} },
        { "a new message",
            [](auto& t) { child(t, "message-list").children.push_back(node("message:c", ui::role::ListItem)); },
            { "message:c" }, {}, { "message-list" }, {}, {} },
        { "a message scrolled out",
            [](auto& t) { child(t, "message-list").children.erase(child(t, "message-list").children.begin()); }, {},
            { "message:a" }, { "message-list" }, {}, {} },
        { "a new subtree is announced at its top only",
            [](auto& t) {
                // All three new ids count as added, but root is the one parent whose children
                // changed; the menu is not listed as such.
                t.children.push_back(ui::AccessNode::with_children("context-menu", "Context menu", ui::role::Menu,
                    { node("context-menu:item:0", ui::role::MenuItem),
                        node("context-menu:item:1", ui::role::MenuItem) }));
            },
            { "context-menu", "context-menu:item:0", "context-menu:item:1" }, {}, { "root" }, {}, {} },
        { "a heading that went away", [](auto& t) { t.children.erase(t.children.begin() + 3); }, {},
            { "conversation-heading" }, { "root" }, {}, {} },
        { "a node whose role changed is made anew",
            [](auto& t) { child(t, "chat.send").role = ui::role::ToggleButton; }, { "chat.send" }, { "chat.send" },
            { "root" }, {}, {} },
        { "a node that starts taking text is made anew", [](auto& t) { child(t, "chat.send").text = ""; },
            { "chat.send" }, { "chat.send" }, { "root" }, {}, {} },
        { "reordered children",
            [](auto& t) {
                // Both ids survive the swap, so nothing is added or removed and the parent alone
                // is reported.
                auto& items = child(t, "message-list").children;
                std::swap(items[0], items[1]);
            },
            {}, {}, { "message-list" }, {}, {} },
        { "a node moved to another parent keeps its object",
            [](auto& t) {
                // This is a copy, so it outlives the pop_back below. The id stays in the tree,
                // hence no added or removed entry, just the old and the new parent.
                auto moved = child(t, "message-list").children.back();
                child(t, "message-list").children.pop_back();
                t.children.push_back(moved);
            },
            {}, {}, { "root", "message-list" }, {}, {} },
        { "focus moves",
            [](auto& t) {
                // Each node carries its own flag, so both are edited. The diff gives the new
                // holder in focus and lists neither node as changed.
                child(t, "chat.composer").focused = false;
                child(t, "chat.send").focused = true;
            },
            {}, {}, {}, {}, "chat.send" },
        { "focus leaves the tree", [](auto& t) { child(t, "chat.composer").focused = false; }, {}, {}, {}, {},
            std::string() },
        { "the focused node is made anew", [](auto& t) { child(t, "chat.composer").role = ui::role::TextInput; },
            { "chat.composer" }, { "chat.composer" }, { "root" }, {}, "chat.composer" },
    };
    // Built once and shared by the rows, which edit their own tree and never this one.
    auto before = PublishedTree::from(base_tree());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = base_tree();
        c.edit(tree);
        // A node made anew has its id in both removed and added, and its parent in
        // children_changed even though the parent's ids read the same. If it held the focus, the
        // focus is given again under the unchanged id.
        auto d = diff(before, PublishedTree::from(tree));
        EXPECT_EQ(d.added, c.added);
        EXPECT_EQ(d.removed, c.removed);
        EXPECT_EQ(d.children_changed, c.children_changed);
        // Pairs can be compared and printed by the test library, while FieldChange has no equality
        // of its own.
        std::vector<std::pair<std::string, std::string>> changed, expected;
        for (auto const& n : d.changed)
            changed.emplace_back(n.id, fields_of(n));
        for (auto const& n : c.changed)
            expected.emplace_back(n.id, n.fields);
        EXPECT_EQ(changed, expected);
        EXPECT_EQ(d.focus, c.focus);
        // The check goes by the row's name, so renaming that row means changing it here too. Rows
        // that move nothing but the focus must still count as not empty.
        EXPECT_EQ(d.empty(), c.name == "a frame that changed nothing");
    }
}

TEST(PublishedTree, KeepsIdsUniqueAndGivesContainersTheirChildrensExtent)
{
    auto first = node("message:a", ui::role::ListItem);
    first.bounds = ui::Rect { 10, 100, 200, 140 };
    auto second = node("message:b", ui::role::ListItem);
    second.bounds = ui::Rect { 10, 150, 220, 190 };
    auto list = ui::AccessNode::with_children("message-list", "Messages", ui::role::List, { first, second });
    auto tree = PublishedTree::from(
        ui::AccessNode::with_children("root", "Chat", ui::role::Window, { node("x"), node("x"), list, node("x") }));

    EXPECT_EQ(tree.root(), "root");
    std::vector<std::string> order;
    for (auto const& n : tree.nodes())
        order.push_back(n.id);
    // Nodes come parent first, each subtree before the next sibling. A repeated id gets a running
    // number, not its position: the third "x" is root's fourth child yet becomes "x#3".
    EXPECT_EQ(order,
        (std::vector<std::string> { "root", "x", "x#2", "message-list", "message:a", "message:b", "x#3" }));
    EXPECT_EQ(tree.find("root")->children, (std::vector<std::string_view> { "x", "x#2", "message-list", "x#3" }));
    EXPECT_EQ(tree.find("x#2")->index_in_parent, 1u);
    EXPECT_EQ(tree.find("message:b")->parent, "message-list");
    // The smallest left and top and the largest right and bottom of the two items: 10 and 100 from
    // the first, 220 and 190 from the second.
    EXPECT_EQ(tree.find("message-list")->bounds, (ui::Rect { 10, 100, 220, 190 }));
    EXPECT_EQ(tree.focused(), nullptr);
}

} // namespace
} // namespace a11y
