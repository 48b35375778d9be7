#pragma once

// Changes to workspaces, categories and channels. Every mutation compares
// before it writes, so repeating it writes nothing; mutations on missing
// objects do nothing. An error means the engine rejected a write.

#include "src/document/error.h"
#include "src/document/records.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <string_view>

namespace document {

enum class MoveDirection : std::uint8_t {
    Up,
    Down,
};

// 1 + the largest order among the channels of (workspace, category), or 0.
std::int64_t next_channel_order(crdt::Document const& doc, std::string_view workspace, std::string_view category);
// 1 + the largest order among the workspace's categories, or 0.
std::int64_t next_category_order(crdt::Document const& doc, std::string_view workspace);

Result<void> upsert_workspace(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view glyph,
    std::int64_t color_idx, std::int64_t order);

// Writes "workspace", "name", "order" and "collapsed" = false.
Result<void> upsert_category(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view name, std::int64_t order);
// upsert_category at the next category order. A category that already exists
// in that workspace keeps its order, so a repeated create changes nothing.
Result<void> create_category(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view name);
Result<void> rename_category(crdt::Document& doc, std::string_view id, std::string_view name);
Result<void> set_category_collapsed(crdt::Document& doc, std::string_view id, bool collapsed);
// Moves the category's channels out of any category, then deletes it.
Result<void> delete_category(crdt::Document& doc, std::string_view id);

// Writes every field but "archived"; a voice channel also gets its (empty)
// member map under "voice".
Result<void> upsert_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view category, std::string_view name, std::string_view topic, ChannelKind kind, std::int64_t order);
// upsert_channel with an empty topic at the next channel order. A channel
// that already exists in that workspace and category keeps its order.
Result<void> create_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view category, std::string_view name, ChannelKind kind);
Result<void> rename_channel(crdt::Document& doc, std::string_view id, std::string_view name);
Result<void> set_channel_archived(crdt::Document& doc, std::string_view id, bool archived);
// Puts the channel last in `category` of its workspace; nothing when it is
// already in that category.
Result<void> move_channel(crdt::Document& doc, std::string_view id, std::string_view category);
// Swaps the order with the neighbour above or below in its category; nothing
// at the first (up) or last (down) place.
Result<void> reorder_channel(crdt::Document& doc, std::string_view id, MoveDirection direction);
// Removes the channel, its messages, draft and voice members; read markers stay.
Result<void> delete_channel(crdt::Document& doc, std::string_view id);

} // namespace document
