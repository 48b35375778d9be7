#include "src/platform/a11y/published_tree.h"

#include "src/platform/base/result.h"

#include <algorithm>
#include <type_traits>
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

PublishedTree PublishedTree::from(ui::AccessNode&& root)
{
    PublishedTree tree;
    // Views into the nodes stay valid only while the vector never grows
    // beyond what is reserved here.
    tree.m_nodes.reserve(root.node_count());
    tree.m_index.reserve(root.node_count());
    tree.add(std::move(root), {}, 0);
    // A container the application gave no rectangle (a list) covers its
    // children, so that clients can still find it by position. The root is
    // the window, whose extent the window system gives.
    for (auto it = tree.m_nodes.rbegin(); it != tree.m_nodes.rend(); ++it) {
        auto& node = *it;
        if (node.bounds || node.parent.empty())
            continue;
        for (auto child_id : node.children) {
            auto const& child = *tree.find(child_id);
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

PublishedTree PublishedTree::from(ui::AccessNode const& root)
{
    return from(ui::AccessNode(root));
}

template <typename Node>
std::size_t PublishedTree::add(Node&& node, std::string_view parent, std::size_t index)
{
    constexpr bool movable = std::is_rvalue_reference_v<Node&&>;
    auto take = [](auto& field) -> decltype(auto) {
        if constexpr (movable)
            return std::move(field);
        else
            return field;
    };
    PublishedNode published;
    if (m_index.contains(node.id)) {
        std::string id;
        for (int n = 2; id.empty() || m_index.contains(id); ++n)
            id = node.id + "#" + std::to_string(n);
        published.id = std::move(id);
    } else {
        published.id = take(node.id);
    }
    published.parent = parent;
    published.index_in_parent = index;
    published.label = take(node.label);
    published.description = take(node.description);
    published.role = node.role;
    published.state = node.state;
    published.focused = node.focused;
    published.bounds = node.bounds;
    published.text = take(node.text);
    published.children.reserve(node.children.size());
    std::size_t at = m_nodes.size();
    if (at == m_nodes.capacity())
        base::stop("a11y: the published tree outgrew its reservation");
    m_nodes.push_back(std::move(published));
    std::string_view own_id = m_nodes[at].id;
    m_index.emplace(own_id, at);
    if (node.focused && !m_focused)
        m_focused = at;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        std::size_t child = add(take(node.children[i]), own_id, i);
        m_nodes[at].children.push_back(m_nodes[child].id);
    }
    return at;
}

PublishedNode const* PublishedTree::find(std::string_view id) const
{
    auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : &m_nodes[it->second];
}

void PublishedTree::set_text(std::string_view id, std::string text)
{
    auto it = m_index.find(id);
    if (it != m_index.end() && m_nodes[it->second].text)
        m_nodes[it->second].text = std::move(text);
}

TreeDiff diff(PublishedTree const& before, PublishedTree const& after)
{
    TreeDiff out;
    std::unordered_set<std::string_view> renewed;
    for (auto const& node : after.nodes()) {
        auto const* old = before.find(node.id);
        if (!old || !same_kind(*old, node)) {
            out.added.push_back(node.id);
            if (old)
                renewed.insert(node.id);
            continue;
        }
        NodeChange change { node.id };
        change.label = old->label != node.label;
        change.description = old->description != node.description;
        change.state = old->state != node.state;
        change.bounds = old->bounds != node.bounds;
        change.text = old->text != node.text;
        if (change.label || change.description || change.state || change.bounds || change.text)
            out.changed.push_back(std::move(change));
        if (old->children != node.children)
            out.children_changed.push_back(node.id);
    }
    auto nodes_before = before.nodes();
    for (auto it = nodes_before.rbegin(); it != nodes_before.rend(); ++it) {
        if (!after.find(it->id) || renewed.contains(it->id))
            out.removed.push_back(it->id);
    }
    // A node that moved to another parent changed its old parent's children
    // too; so did a renewed node's parent (the child object is another).
    // (The sets hold views of the trees' ids: the lists they mirror grow.)
    std::unordered_set<std::string_view> listed;
    for (auto const& id : out.children_changed)
        listed.insert(after.find(id)->id);
    std::unordered_set<std::string_view> added;
    for (auto const& id : out.added)
        added.insert(after.find(id)->id);
    auto note_parent = [&](std::string_view parent) {
        auto const* node = parent.empty() ? nullptr : after.find(parent);
        if (node && !added.contains(node->id) && listed.insert(node->id).second)
            out.children_changed.emplace_back(parent);
    };
    for (auto const& id : out.removed)
        note_parent(before.find(id)->parent);
    for (auto const& id : out.added)
        note_parent(after.find(id)->parent);

    auto const* was = before.focused();
    auto const* now = after.focused();
    std::string_view was_id = was ? std::string_view(was->id) : std::string_view();
    std::string_view now_id = now ? std::string_view(now->id) : std::string_view();
    if (was_id != now_id || (now && renewed.contains(now_id)))
        out.focus = std::string(now_id);
    return out;
}

} // namespace a11y
