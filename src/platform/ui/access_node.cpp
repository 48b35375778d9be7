/*
 * Builds, searches and counts a tree whose nodes own their children by value, so changing a child
 * list can invalidate pointers that find returned.
 */
#include "src/platform/ui/access_node.h"

namespace ui {

AccessNode AccessNode::with_children(std::string id, std::string label, std::uint8_t role,
    std::vector<AccessNode> children)
{
    AccessNode node;
    node.id = std::move(id);
    node.label = std::move(label);
    node.role = role;
    node.children = std::move(children);
    return node;
}

AccessNode const* AccessNode::find(std::string_view node_id) const
{
    // A node is tested before its children, so among duplicate ids the first in that order wins.
    if (id == node_id)
        return this;
    for (auto const& child : children) {
        if (auto const* found = child.find(node_id))
            return found;
    }
    return nullptr;
}

std::size_t AccessNode::node_count() const
{
    // Starts with the node itself, so a leaf counts as 1.
    std::size_t n = 1;
    for (auto const& child : children)
        n += child.node_count();
    return n;
}

} // namespace ui
