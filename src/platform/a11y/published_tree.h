#pragma once

// The accessibility tree as last shown to assistive technology: a flat
// snapshot of an AccessNode tree keyed by node id, and what changed between
// two snapshots. The bridge keeps one snapshot per publication and turns the
// difference into the events clients expect, so a frame that changed
// nothing costs a comparison and sends nothing.

#include "src/platform/ui/access_node.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace a11y {

struct PublishedNode {
    std::string id;
    // The parent's id (empty for the root) and the children's, as views of
    // the ids of the same tree's nodes.
    std::string_view parent;
    std::size_t index_in_parent = 0;
    std::string label;
    std::string description;
    std::uint8_t role = ui::role::Unknown;
    bool state = false;
    bool focused = false;
    std::optional<ui::Rect> bounds;
    std::optional<std::string> text;
    std::vector<std::string_view> children;

    bool editable() const { return text.has_value(); }
};

// Built once per publication, so it keeps allocations few: the nodes in one
// vector, the application's strings moved in, and parents and children as
// views of ids. Moving a tree keeps those views valid; copying is not
// offered.
class PublishedTree {
public:
    // Ids are what clients' references hang on, so they must be unique: a
    // repeated id gets "#2", "#3"... in depth-first order.
    static PublishedTree from(ui::AccessNode&& root);
    static PublishedTree from(ui::AccessNode const& root);

    PublishedTree() = default;
    PublishedTree(PublishedTree&&) = default;
    PublishedTree& operator=(PublishedTree&&) = default;
    PublishedTree(PublishedTree const&) = delete;
    PublishedTree& operator=(PublishedTree const&) = delete;

    // Empty for an empty tree.
    std::string_view root() const { return m_nodes.empty() ? std::string_view() : m_nodes.front().id; }
    // Null when absent. Valid until the tree is changed or destroyed.
    PublishedNode const* find(std::string_view id) const;
    std::size_t size() const { return m_nodes.size(); }
    // The node that holds the keyboard focus, if any.
    PublishedNode const* focused() const { return m_focused ? &m_nodes[*m_focused] : nullptr; }
    // Depth-first, parents before their children.
    std::span<PublishedNode const> nodes() const { return m_nodes; }

    // Replaces one node's text, as an edit a client asked for will once the
    // application has performed it.
    void set_text(std::string_view id, std::string text);

private:
    template <typename Node>
    std::size_t add(Node&& node, std::string_view parent, std::size_t index);

    std::vector<PublishedNode> m_nodes;
    std::unordered_map<std::string_view, std::size_t> m_index;
    std::optional<std::size_t> m_focused;
};

// What one node's publication changes, field by field.
struct NodeChange {
    std::string id;
    bool label = false;
    bool description = false;
    bool state = false;
    bool bounds = false;
    bool text = false;
};

struct TreeDiff {
    // Nodes that are new or that must be made anew because their kind
    // changed (role, or whether they take text); parents before children.
    std::vector<std::string> added;
    // Nodes that are gone (or made anew), children before parents.
    std::vector<std::string> removed;
    // Parents whose list of children differs in any way.
    std::vector<std::string> children_changed;
    // Nodes kept whose fields changed.
    std::vector<NodeChange> changed;
    // Set when the focus moved; an empty string when no node has it now.
    std::optional<std::string> focus;

    bool empty() const
    {
        return added.empty() && removed.empty() && children_changed.empty() && changed.empty() && !focus;
    }
};

// A node keeps its identity (and clients' references to it) as long as its
// id, role and editability stay; anything else is a change of its fields.
TreeDiff diff(PublishedTree const& before, PublishedTree const& after);

} // namespace a11y
