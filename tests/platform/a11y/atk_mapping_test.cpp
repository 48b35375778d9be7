/*
 * Checks how a published node is turned into what ATK shows its clients: a role, a set of states
 * and the name of an action. A table builds one node per row and compares all three results, with
 * states compared by their ATK names so that a failure can be read. A second test covers the
 * active state, which depends on the window's activity as well as on the node.
 */
#include "src/platform/a11y/atk_mapping.h"

#include <gtest/gtest.h>

#include <set>

namespace a11y {
namespace {

// The states every published node has: it is on screen and usable.
std::set<std::string> const shown { "enabled", "sensitive", "visible", "showing" };

std::set<std::string> names(StateMask mask)
{
    std::set<std::string> out;
    // Bit n of the mask stands for the AtkStateType with value n. The 1 is made a StateMask before
    // the shift, because shifting a plain int by 32 or more is undefined.
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (mask & (StateMask { 1 } << bit))
            out.insert(atk_state_type_get_name(static_cast<AtkStateType>(bit)));
    }
    return out;
}

std::set<std::string> with_shown(std::set<std::string> extra)
{
    extra.insert(shown.begin(), shown.end());
    return extra;
}

// The first four fields make up the node and the rest is what it must turn into. A null action
// means that the node offers none.
struct Case {
    std::uint8_t role;
    bool editable;
    bool state;
    bool focused;
    AtkRole atk_role;
    std::set<std::string> states; // beyond `shown`
    char const* action;
};

TEST(AtkMapping, RolesStatesAndActionsByRoleCode)
{
    // The same state flag reads differently by role: selected on a tab, menu item or list item,
    // pressed on a button, checked and pressed on a toggle button. On the unnamed code 13 it adds
    // nothing.
    std::vector<Case> cases {
        { ui::role::Window, false, false, false, ATK_ROLE_FRAME, { "active", "resizable" }, nullptr },
        { ui::role::Group, false, false, false, ATK_ROLE_PANEL, {}, nullptr },
        { ui::role::List, false, false, false, ATK_ROLE_LIST, {}, nullptr },
        { ui::role::Heading, false, false, false, ATK_ROLE_HEADING, {}, nullptr },
        { ui::role::Menu, false, false, false, ATK_ROLE_MENU, {}, nullptr },
        { ui::role::Tab, false, false, false, ATK_ROLE_PAGE_TAB, { "focusable", "selectable" }, "click" },
        { ui::role::Tab, false, true, false, ATK_ROLE_PAGE_TAB, { "focusable", "selectable", "selected" }, "click" },
        { ui::role::MenuItem, false, true, false, ATK_ROLE_MENU_ITEM, { "focusable", "selectable", "selected" },
            "click" },
        { ui::role::TextInput, false, false, false, ATK_ROLE_ENTRY, { "focusable", "editable" }, "activate" },
        { ui::role::ListItem, false, true, true, ATK_ROLE_LIST_ITEM,
            { "focusable", "focused", "selectable", "selected" }, "click" },
        { ui::role::Label, false, false, false, ATK_ROLE_LABEL, {}, nullptr },
        { ui::role::Image, false, false, false, ATK_ROLE_IMAGE, {}, nullptr },
        { ui::role::Button, false, false, true, ATK_ROLE_PUSH_BUTTON, { "focusable", "focused" }, "click" },
        { ui::role::Button, false, true, false, ATK_ROLE_PUSH_BUTTON, { "focusable", "pressed" }, "click" },
        { ui::role::ToggleButton, false, false, false, ATK_ROLE_TOGGLE_BUTTON, { "focusable", "checkable" }, "click" },
        { ui::role::ToggleButton, false, true, false, ATK_ROLE_TOGGLE_BUTTON,
            { "focusable", "checkable", "checked", "pressed" }, "click" },
        // A control that holds text (the composer) is an entry, whatever
        // role it was drawn as.
        { ui::role::Button, true, false, true, ATK_ROLE_ENTRY, { "focusable", "focused", "editable" }, "activate" },
        { ui::role::Unknown, false, false, false, ATK_ROLE_UNKNOWN, {}, nullptr },
        { 13, false, true, false, ATK_ROLE_UNKNOWN, {}, nullptr },
    };
    for (auto const& c : cases) {
        PublishedNode node;
        node.id = "n";
        node.role = c.role;
        node.state = c.state;
        node.focused = c.focused;
        // Having text is what makes a node editable. It turns the Button row into an entry, while
        // a TextInput is one even without it.
        if (c.editable)
            node.text = "text";
        // The role is widened to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(::testing::Message() << "role " << int(c.role) << (c.editable ? " with text" : "")
                                          << (c.state ? " in state" : "") << (c.focused ? " focused" : ""));
        EXPECT_EQ(atk_role_for(node), c.atk_role) << atk_role_get_name(atk_role_for(node));
        // The sets must be equal, so a state too many fails just like one that is missing.
        EXPECT_EQ(names(states_for(node, WindowActivity::Active)), with_shown(c.states));
        // EXPECT_STREQ accepts null pointers and finds null equal to null alone, which suits the
        // rows without an action.
        EXPECT_STREQ(action_name_for(node), c.action);
    }
}

TEST(AtkMapping, OnlyTheWindowOfTheActiveWindowIsActive)
{
    PublishedNode window;
    window.role = ui::role::Window;
    EXPECT_TRUE(states_for(window, WindowActivity::Active) & state_bit(ATK_STATE_ACTIVE));
    EXPECT_FALSE(states_for(window, WindowActivity::Inactive) & state_bit(ATK_STATE_ACTIVE));
    PublishedNode button;
    button.role = ui::role::Button;
    // Being inside the active window is not enough: the state belongs to the node with the Window
    // role.
    EXPECT_FALSE(states_for(button, WindowActivity::Active) & state_bit(ATK_STATE_ACTIVE));
}

} // namespace
} // namespace a11y
