#include "src/platform/a11y/published_tree.h"

#include <algorithm>
#include <unordered_set>

namespace a11y {

namespace {

// Role and editability decide which interfaces a node offers; clients cache
// those per object, so a node whose kind changed is a new object.
bool same_kind(PublishedNode const& a, PublishedNode const& b)
{
    return a.role == b.role && a.editable() == b.editable();
}

} // namespace

PublishedTree PublishedTree::from(ui::AccessNode const& root)
{
    PublishedTree tree;
    tree.m_nodes.reserve(root.node_count());
    tree.m_order.reserve(root.node_count());
    tree.add(root, {}, 0);
    tree.m_root = tree.m_order.front();
    // A container the application gave no rectangle (a list) covers its
    // children, so that clients can still find it by position. The root is
    // the window, whose extent the window system gives.
    for (auto it = tree.m_order.rbegin(); it != tree.m_order.rend(); ++it) {
        auto& node = tree.m_nodes.at(*it);
        if (node.bounds || node.parent.empty())
            continue;
        for (auto const& child_id : node.children) {
            auto const& child = tree.m_nodes.at(child_id);
            if (!child.bounds)
                continue;
            auto const& b = *child.bounds;
            node.bounds = node.bounds ? ui::Rect { std::min(node.bounds->x0, b.x0), std::min(node.bounds->y0, b.y0),
                                            std::max(node.bounds->x1, b.x1), std::max(node.bounds->y1, b.y1) }
                                      : b;
        }
    }
    return tree;
}

void PublishedTree::add(ui::AccessNode const& node, std::string const& parent, std::size_t index)
{
    std::string id = node.id;
    for (int n = 2; m_nodes.contains(id); ++n)
        id = node.id + "#" + std::to_string(n);
    PublishedNode published;
    published.id = id;
    published.parent = parent;
    published.index_in_parent = index;
    published.label = node.label;
    published.description = node.description;
    published.role = node.role;
    published.state = node.state;
    published.focused = node.focused;
    published.bounds = node.bounds;
    published.text = node.text;
    if (node.focused && !m_focused)
        m_focused = id;
    m_order.push_back(id);
    m_nodes.emplace(id, std::move(published)).first->second.children.reserve(node.children.size());
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        // The child's id is known only once it is added (it may be renamed).
        std::size_t before = m_order.size();
        add(node.children[i], id, i);
        m_nodes.at(id).children.push_back(m_order[before]);
    }
}

PublishedNode const* PublishedTree::find(std::string const& id) const
{
    auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : &it->second;
}

std::string const* PublishedTree::focused() const
{
    return m_focused ? &*m_focused : nullptr;
}

void PublishedTree::set_text(std::string const& id, std::string text)
{
    auto it = m_nodes.find(id);
    if (it != m_nodes.end() && it->second.text)
        it->second.text = std::move(text);
}

TreeDiff diff(PublishedTree const& before, PublishedTree const& after)
{
    TreeDiff out;
    std::unordered_set<std::string> renewed;
    for (auto const& id : after.order()) {
        auto const& node = *after.find(id);
        auto const* old = before.find(id);
        if (!old || !same_kind(*old, node)) {
            out.added.push_back(id);
            if (old)
                renewed.insert(id);
            continue;
        }
        NodeChange change { id };
        change.label = old->label != node.label;
        change.description = old->description != node.description;
        change.state = old->state != node.state;
        change.bounds = old->bounds != node.bounds;
        change.text = old->text != node.text;
        if (change.label || change.description || change.state || change.bounds || change.text)
            out.changed.push_back(std::move(change));
        if (old->children != node.children)
            out.children_changed.push_back(id);
    }
    for (auto it = before.order().rbegin(); it != before.order().rend(); ++it) {
        if (!after.find(*it) || renewed.contains(*it))
            out.removed.push_back(*it);
    }
    // A node that moved to another parent changed its old parent's children
    // too; so did a renewed node's parent (the child object is another).
    std::unordered_set<std::string> listed(out.children_changed.begin(), out.children_changed.end());
    std::unordered_set<std::string> added(out.added.begin(), out.added.end());
    auto note_parent = [&](std::string const& parent) {
        if (!parent.empty() && after.find(parent) && !added.contains(parent) && listed.insert(parent).second)
            out.children_changed.push_back(parent);
    };
    for (auto const& id : out.removed)
        note_parent(before.find(id)->parent);
    for (auto const& id : out.added)
        note_parent(after.find(id)->parent);

    std::string const* was = before.focused();
    std::string const* now = after.focused();
    bool focus_object_renewed = now && renewed.contains(*now);
    if ((was ? *was : std::string()) != (now ? *now : std::string()) || focus_object_renewed)
        out.focus = now ? *now : std::string();
    return out;
}

} // namespace a11y
