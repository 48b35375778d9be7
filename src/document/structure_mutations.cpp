/*
 * Creates, edits, orders and deletes workspaces, categories and channels, each a map stored under
 * its id in one of the document's root maps. Upserts create the maps they need, while renames,
 * moves and flag changes look them up and return success without writing when they are missing.
 * Position is a number stored on the entry itself, and new or moved entries take the largest
 * number among their siblings plus one. TRY leaves a function at the first rejected write, and
 * nothing here undoes the writes made before it.
 */
#include "src/document/structure_mutations.h"

#include "src/document/access.h"
#include "src/document/readers.h"

#include <algorithm>

namespace document {

namespace {

// Lookup only: it creates nothing, so callers can tell a missing entry from an existing one. A
// missing root map gives the same empty result as a missing id.
std::optional<crdt::ObjId> root_child(crdt::Document const& doc, std::string_view root, std::string_view id)
{
    auto parent = get_map(doc, crdt::ObjId::root(), root);
    return parent ? get_map(doc, *parent, id) : std::nullopt;
}

Result<crdt::ObjId> ensure_root_child(crdt::Document& doc, std::string_view root, std::string_view id)
{
    auto parent = TRY(ensure_map(doc, crdt::ObjId::root(), root));
    return ensure_map(doc, parent, id);
}

Result<void> put_str(crdt::Document& doc, crdt::ObjId map, std::string_view key, std::string_view value)
{
    return put_if_changed(doc, map, key, std::string(value));
}

// Returns a copy, which the callers depend on: move_channel passes a temporary list, and
// reorder_channel moves records out of its list while still reading the result.
std::optional<Channel> find_channel(std::vector<Channel> const& channels, std::string_view id)
{
    auto it = std::find_if(channels.begin(), channels.end(), [&](Channel const& c) { return c.id == id; });
    if (it == channels.end())
        return std::nullopt;
    return *it;
}

} // namespace

std::int64_t next_channel_order(crdt::Document const& doc, std::string_view workspace, std::string_view category)
{
    // Stays empty until a sibling is found, which keeps "no siblings" (result 0) apart from a
    // largest order of 0 (result 1). Orders 0, 1 and 5 give 6; gaps are not filled.
    std::optional<std::int64_t> largest;
    for (Channel const& channel : read_channels(doc)) {
        if (channel.workspace == workspace && channel.category == category)
            largest = std::max(largest.value_or(channel.order), channel.order);
    }
    return largest ? *largest + 1 : 0;
}

std::int64_t next_category_order(crdt::Document const& doc, std::string_view workspace)
{
    std::optional<std::int64_t> largest;
    for (Category const& category : read_categories(doc)) {
        if (category.workspace == workspace)
            largest = std::max(largest.value_or(category.order), category.order);
    }
    return largest ? *largest + 1 : 0;
}

Result<void> upsert_workspace(crdt::Document& doc, std::string_view id, std::string_view name, std::string_view glyph,
    std::int64_t color_idx, std::int64_t order)
{
    auto map = TRY(ensure_root_child(doc, root_key::workspaces, id));
    TRY(put_str(doc, map, "name", name));
    TRY(put_str(doc, map, "glyph", glyph));
    TRY(put_if_changed(doc, map, "color_idx", color_idx));
    return put_if_changed(doc, map, "order", order);
}

Result<void> upsert_category(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view name, std::int64_t order)
{
    auto map = TRY(ensure_root_child(doc, root_key::categories, id));
    TRY(put_str(doc, map, "workspace", workspace));
    TRY(put_str(doc, map, "name", name));
    TRY(put_if_changed(doc, map, "order", order));
    // Written for an existing category as well, so an upsert leaves it expanded.
    return put_if_changed(doc, map, "collapsed", false);
}

Result<void> create_category(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view name)
{
    std::int64_t order = 0;
    auto existing = root_child(doc, root_key::categories, id);
    // An order only has meaning among siblings, so it is kept only if the category is already in
    // this workspace. One found in another workspace is being moved and goes to the end of the new
    // one.
    if (existing && get_str(doc, *existing, "workspace") == workspace)
        order = get_i64(doc, *existing, "order");
    else
        order = next_category_order(doc, workspace);
    return upsert_category(doc, id, workspace, name, order);
}

Result<void> rename_category(crdt::Document& doc, std::string_view id, std::string_view name)
{
    auto map = root_child(doc, root_key::categories, id);
    if (!map)
        return {};
    return put_str(doc, *map, "name", name);
}

Result<void> set_category_collapsed(crdt::Document& doc, std::string_view id, bool collapsed)
{
    auto map = root_child(doc, root_key::categories, id);
    if (!map)
        return {};
    return put_if_changed(doc, *map, "collapsed", collapsed);
}

Result<void> delete_category(crdt::Document& doc, std::string_view id)
{
    // The channels are moved out before the category is removed, so a rejected move leaves the
    // category in place and no channel names a deleted one. Each move sees the result of the one
    // before: if the largest order outside categories is 4, two members of one workspace become 5
    // and 6 and keep their relative order.
    std::vector<std::string> members;
    for (Channel const& channel : read_channels(doc)) {
        if (channel.category == id)
            members.push_back(channel.id);
    }
    for (std::string const& channel : members)
        TRY(move_channel(doc, channel, ""));
    auto categories = get_map(doc, crdt::ObjId::root(), root_key::categories);
    if (!categories)
        return {};
    return remove_key(doc, *categories, id);
}

Result<void> upsert_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view category, std::string_view name, std::string_view topic, ChannelKind kind, std::int64_t order)
{
    auto map = TRY(ensure_root_child(doc, root_key::channels, id));
    TRY(put_str(doc, map, "workspace", workspace));
    TRY(put_str(doc, map, "category", category));
    TRY(put_str(doc, map, "name", name));
    TRY(put_str(doc, map, "topic", topic));
    TRY(put_str(doc, map, "kind", kind == ChannelKind::Voice ? "voice" : "text"));
    TRY(put_if_changed(doc, map, "order", order));
    // The member map is only ever added here; an upsert that turns a voice channel into a text
    // channel leaves it in place.
    if (kind == ChannelKind::Voice)
        TRY(ensure_root_child(doc, root_key::voice, id));
    return {};
}

Result<void> create_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
    std::string_view category, std::string_view name, ChannelKind kind)
{
    std::int64_t order = 0;
    auto existing = root_child(doc, root_key::channels, id);
    if (existing && get_str(doc, *existing, "workspace") == workspace
        && get_str(doc, *existing, "category") == category)
        order = get_i64(doc, *existing, "order");
    else
        order = next_channel_order(doc, workspace, category);
    // The empty topic is written to an existing channel too, so repeating a create clears a topic
    // set in between.
    return upsert_channel(doc, id, workspace, category, name, "", kind, order);
}

Result<void> rename_channel(crdt::Document& doc, std::string_view id, std::string_view name)
{
    auto map = root_child(doc, root_key::channels, id);
    if (!map)
        return {};
    return put_str(doc, *map, "name", name);
}

Result<void> set_channel_archived(crdt::Document& doc, std::string_view id, bool archived)
{
    auto map = root_child(doc, root_key::channels, id);
    // upsert_channel does not write "archived", so the key may be absent. Comparing the value as
    // it reads first avoids adding a key that would change nothing.
    if (!map || get_bool(doc, *map, "archived") == archived)
        return {};
    return put_if_changed(doc, *map, "archived", archived);
}

Result<void> move_channel(crdt::Document& doc, std::string_view id, std::string_view category)
{
    auto channel = find_channel(read_channels(doc), id);
    if (!channel || channel->category == category)
        return {};
    auto map = root_child(doc, root_key::channels, id);
    if (!map)
        return {};
    // Must be computed before the category is written, or the channel would count among its own
    // new siblings. A channel with order 9 moving to a category whose largest order is 2 gets 3;
    // in the reverse sequence it would get 10.
    std::int64_t order = next_channel_order(doc, channel->workspace, category);
    TRY(put_str(doc, *map, "category", category));
    return put_if_changed(doc, *map, "order", order);
}

Result<void> reorder_channel(crdt::Document& doc, std::string_view id, MoveDirection direction)
{
    auto channels = read_channels(doc);
    auto channel = find_channel(channels, id);
    if (!channel)
        return {};
    // read_channels is already sorted by order (stably), so filtering keeps it.
    std::vector<Channel> siblings;
    for (Channel& candidate : channels) {
        if (candidate.workspace == channel->workspace && candidate.category == channel->category)
            siblings.push_back(std::move(candidate));
    }
    // The search succeeds, because the channel came from the same list and passes its own filter.
    auto position = static_cast<std::size_t>(std::find_if(siblings.begin(), siblings.end(), [&](Channel const& c) {
        return c.id == id;
    }) - siblings.begin());
    std::size_t neighbour = 0;
    if (direction == MoveDirection::Up) {
        if (position == 0)
            return {};
        neighbour = position - 1;
    } else {
        if (position + 1 >= siblings.size())
            return {};
        neighbour = position + 1;
    }
    auto self_map = root_child(doc, root_key::channels, siblings[position].id);
    auto other_map = root_child(doc, root_key::channels, siblings[neighbour].id);
    if (!self_map || !other_map)
        return {};
    // Both values come from the records read at the start, so the second write still has the old
    // order after the first has replaced it. Orders 3 and 4 become 4 and 3, and the other siblings
    // are not touched.
    TRY(put_if_changed(doc, *self_map, "order", siblings[neighbour].order));
    return put_if_changed(doc, *other_map, "order", siblings[position].order);
}

Result<void> delete_channel(crdt::Document& doc, std::string_view id)
{
    for (std::string_view root : { root_key::channels, root_key::messages, root_key::voice, root_key::drafts }) {
        if (auto map = get_map(doc, crdt::ObjId::root(), root))
            TRY(remove_key(doc, *map, id));
    }
    // Every user's drafts of the channel, its threads' included.
    auto drafts = get_map(doc, crdt::ObjId::root(), root_key::drafts);
    if (!drafts)
        return {};
    // Thread drafts are keyed by the channel id, this separator and a suffix. For channel "c1" the
    // key "c1::t::m5" matches, while "c10" and "c10::t::m5" do not, which a bare id prefix would
    // wrongly catch.
    std::string const thread_prefix = std::string(id) + "::t::";
    for (auto const& [user, value] : doc.map_entries(*drafts)) {
        auto mine = value_object(value, crdt::ObjType::Map);
        if (!mine)
            continue;
        for (auto const& key : doc.keys(*mine)) {
            if (key == id || key.starts_with(thread_prefix))
                TRY(remove_key(doc, *mine, key));
        }
    }
    return {};
}

} // namespace document
