#pragma once

// What a secondary click offers: the menu items by code, which object a
// click names as the menu's target, and the items each kind of target gets.
// Pure tables; `ChatApp` opens the framework menu from them and applies the
// chosen item.

#include "src/ui/hit_target.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chat_ui {

// The numbers are fixed: other software names the items by them.
enum class MenuItemCode : std::uint8_t {
    Rename = 0,
    Delete = 1,
    MoveUp = 2,
    MoveDown = 3,
    NewTextChannel = 4,
    NewVoiceChannel = 5,
    NewCategory = 6,
    CollapseExpand = 7,
    ArchiveUnarchive = 8,
    EditMessage = 9,
    PinUnpin = 10,
    DeleteMessage = 11,
};

struct MenuItemSpec {
    MenuItemCode code;
    std::string_view label;
    std::uint16_t icon; // the framework's icon code
    bool destructive;
};

MenuItemSpec const& menu_item_spec(MenuItemCode code);

enum class MenuTargetKind : std::uint8_t {
    Channel = 0,
    Category = 1,
    Message = 2,
    Workspace = 3,
};

struct MenuTarget {
    MenuTargetKind kind = MenuTargetKind::Workspace;
    std::string id;
    bool operator==(MenuTarget const&) const = default;
};

// The items of a target's menu, in the order they are shown.
std::span<MenuItemCode const> menu_items(MenuTargetKind kind);

// The menu a secondary click on `target` opens (`target` is what the hit
// test found, none when the click hit no region); none when no menu opens.
// A message's menu is only for the local user's own messages, which
// `own_message` tells; a click on any other region names `workspace`. Where
// no region lies, only the open areas of the message list and the channel
// list (`over_list`) offer the workspace's menu: someone else's message
// registers no region, yet is part of the conversation.
template <typename OwnMessage>
std::optional<MenuTarget> menu_target_for(std::optional<HitTarget> const& target, bool over_list,
    std::string_view workspace, OwnMessage const& own_message)
{
    if (!target) {
        if (over_list)
            return MenuTarget { MenuTargetKind::Workspace, std::string(workspace) };
        return std::nullopt;
    }
    switch (target->kind) {
    case HitKind::Channel:
    case HitKind::VoiceChannel:
        return MenuTarget { MenuTargetKind::Channel, target->id };
    case HitKind::CategoryToggle:
        return MenuTarget { MenuTargetKind::Category, target->id };
    case HitKind::AddChannel:
        return MenuTarget { MenuTargetKind::Category, target->extra };
    case HitKind::MessageMenu:
        // A message region without a message is a panel swallowing clicks:
        // nothing happens there on either button.
        if (target->id.empty())
            return std::nullopt;
        if (own_message(target->id))
            return MenuTarget { MenuTargetKind::Message, target->id };
        break;
    default:
        break;
    }
    return MenuTarget { MenuTargetKind::Workspace, std::string(workspace) };
}

} // namespace chat_ui
