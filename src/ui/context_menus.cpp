/*
 * Holds the menu tables and looks them up: a target kind selects a list of codes, and a code
 * selects its label, icon and destructive flag.
 */
#include "src/ui/context_menus.h"

#include <array>

namespace chat_ui {

namespace {

using enum MenuItemCode;

// The entries stand in the order of the enum's values, because the lookup uses the code as an
// index without a range check: PinUnpin is 10 and finds the eleventh entry.
constexpr std::array<MenuItemSpec, 12> specs { {
    { Rename, "Rename", 49, false },
    { Delete, "Delete", 78, true },
    { MoveUp, "Move up", 15, false },
    { MoveDown, "Move down", 16, false },
    { NewTextChannel, "New text channel", 18, false },
    { NewVoiceChannel, "New voice channel", 18, false },
    { NewCategory, "New category", 18, false },
    { CollapseExpand, "Collapse / expand", 16, false },
    { ArchiveUnarchive, "Archive / unarchive", 36, false },
    { EditMessage, "Edit message", 49, false },
    { PinUnpin, "Pin / unpin", 55, false },
    { DeleteMessage, "Delete message", 78, true },
} };

constexpr std::array channel_items { Delete, ArchiveUnarchive, Rename, MoveUp, MoveDown };
constexpr std::array category_items { NewTextChannel, NewVoiceChannel, Rename, CollapseExpand, Delete };
constexpr std::array message_items { EditMessage, PinUnpin, DeleteMessage };
constexpr std::array workspace_items { NewCategory };

} // namespace

MenuItemSpec const& menu_item_spec(MenuItemCode code)
{
    return specs[static_cast<std::size_t>(code)];
}

// The spans view constants with static storage, so they stay valid after the call. A value outside
// the enum gives an empty menu.
std::span<MenuItemCode const> menu_items(MenuTargetKind kind)
{
    switch (kind) {
    case MenuTargetKind::Channel:
        return channel_items;
    case MenuTargetKind::Category:
        return category_items;
    case MenuTargetKind::Message:
        return message_items;
    case MenuTargetKind::Workspace:
        return workspace_items;
    }
    return {};
}

} // namespace chat_ui
