/*
 * Derives the ATK role, state set and action name of a published node from its fields alone,
 * keeping nothing between calls. The role comes first: the tests for interactivity, states and
 * action all start from atk_role_for, so a changed entry in its table also alters whether a node
 * is focusable, which state bits it gets and what action it offers.
 */
#include "src/platform/a11y/atk_mapping.h"

namespace a11y {

// The editable flag is tested before the table, so an editable Group is an entry, not a panel. A
// role value with no case becomes ATK_ROLE_UNKNOWN, which is_interactive rejects.
AtkRole atk_role_for(std::uint8_t role, bool editable)
{
    if (editable)
        return ATK_ROLE_ENTRY;
    switch (role) {
    case ui::role::Window:
        return ATK_ROLE_FRAME;
    case ui::role::Group:
        return ATK_ROLE_PANEL;
    case ui::role::List:
        return ATK_ROLE_LIST;
    case ui::role::Heading:
        return ATK_ROLE_HEADING;
    case ui::role::Menu:
        return ATK_ROLE_MENU;
    case ui::role::Tab:
        return ATK_ROLE_PAGE_TAB;
    case ui::role::MenuItem:
        return ATK_ROLE_MENU_ITEM;
    case ui::role::TextInput:
        return ATK_ROLE_ENTRY;
    case ui::role::ListItem:
        return ATK_ROLE_LIST_ITEM;
    case ui::role::Label:
        return ATK_ROLE_LABEL;
    case ui::role::Image:
        return ATK_ROLE_IMAGE;
    case ui::role::Button:
        return ATK_ROLE_PUSH_BUTTON;
    case ui::role::ToggleButton:
        return ATK_ROLE_TOGGLE_BUTTON;
    default:
        return ATK_ROLE_UNKNOWN;
    }
}

AtkRole atk_role_for(PublishedNode const& node)
{
    return atk_role_for(node.role, node.editable());
}

bool is_interactive(PublishedNode const& node)
{
    switch (atk_role_for(node)) {
    case ATK_ROLE_ENTRY:
    case ATK_ROLE_PAGE_TAB:
    case ATK_ROLE_MENU_ITEM:
    case ATK_ROLE_LIST_ITEM:
    case ATK_ROLE_PUSH_BUTTON:
    case ATK_ROLE_TOGGLE_BUTTON:
        return true;
    default:
        return false;
    }
}

StateMask states_for(PublishedNode const& node, WindowActivity window)
{
    // Everything published is on screen: the tree is built from what the
    // last frame drew.
    StateMask mask = state_bit(ATK_STATE_ENABLED) | state_bit(ATK_STATE_SENSITIVE) | state_bit(ATK_STATE_VISIBLE)
        | state_bit(ATK_STATE_SHOWING);
    AtkRole role = atk_role_for(node);
    // The window argument matters for frames alone; other roles give the same mask whichever value
    // is passed.
    if (role == ATK_ROLE_FRAME) {
        mask |= state_bit(ATK_STATE_RESIZABLE);
        if (window == WindowActivity::Active)
            mask |= state_bit(ATK_STATE_ACTIVE);
    }
    if (is_interactive(node))
        mask |= state_bit(ATK_STATE_FOCUSABLE);
    if (node.focused)
        mask |= state_bit(ATK_STATE_FOCUSED);
    // node.state is read according to the role: selected for tabs and items, checked and pressed
    // for toggles, pressed for buttons, expanded for menus. A focused ListItem with state set ends
    // up with the four base bits plus FOCUSABLE, FOCUSED, SELECTABLE and SELECTED.
    switch (role) {
    case ATK_ROLE_ENTRY:
        mask |= state_bit(ATK_STATE_EDITABLE);
        break;
    case ATK_ROLE_PAGE_TAB:
    case ATK_ROLE_LIST_ITEM:
    case ATK_ROLE_MENU_ITEM:
        mask |= state_bit(ATK_STATE_SELECTABLE);
        if (node.state)
            mask |= state_bit(ATK_STATE_SELECTED);
        break;
    case ATK_ROLE_TOGGLE_BUTTON:
        // GTK reports an active toggle as checked; Orca reads either.
        mask |= state_bit(ATK_STATE_CHECKABLE);
        if (node.state)
            mask |= state_bit(ATK_STATE_CHECKED) | state_bit(ATK_STATE_PRESSED);
        break;
    case ATK_ROLE_PUSH_BUTTON:
        if (node.state)
            mask |= state_bit(ATK_STATE_PRESSED);
        break;
    case ATK_ROLE_MENU:
        if (node.state)
            mask |= state_bit(ATK_STATE_EXPANDED);
        break;
    default:
        break;
    }
    return mask;
}

// The result is a string literal, so callers never free it, but they must handle null.
char const* action_name_for(PublishedNode const& node)
{
    if (!is_interactive(node))
        return nullptr;
    return atk_role_for(node) == ATK_ROLE_ENTRY ? "activate" : "click";
}

} // namespace a11y
