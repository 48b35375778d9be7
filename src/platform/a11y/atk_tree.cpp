/*
 * Keeps one AtkObject per published node in step with the newest snapshot and tells ATK listeners
 * what changed. A publication after the first is diffed against the old snapshot and becomes the
 * current one before any signal goes out, so a handler that reads an object gets the new values.
 * Between publications, text edits and window activity are reported as they come in. The object
 * map owns one reference to each object, and the caret map holds only offsets that differ from the
 * end-of-text default or were set explicitly.
 */
#include "src/platform/a11y/atk_tree.h"

#include "src/platform/a11y/accessible_object.h"
#include "src/platform/a11y/atk_mapping.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace a11y {

namespace {

// ATK text offsets count characters, not bytes: "né" is three bytes of UTF-8 but counts as 2.
gint char_count(std::string const& text)
{
    return static_cast<gint>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// Bounds are divided by the pixel ratio before the origin is added; the origin itself is not
// scaled. With ratio 2 and origin x 100, an x0 of 30 gives 115. Without a placement, or with a
// ratio that is not positive, the ratio is 1.
AtkRectangle screen_rectangle(ui::Rect const& bounds, std::optional<ui::ScreenPlacement> const& placement)
{
    double ratio = placement && placement->pixel_ratio > 0 ? placement->pixel_ratio : 1.0;
    double ox = placement ? placement->origin.x : 0;
    double oy = placement ? placement->origin.y : 0;
    return { static_cast<gint>(std::lround(ox + bounds.x0 / ratio)),
        static_cast<gint>(std::lround(oy + bounds.y0 / ratio)), static_cast<gint>(std::lround(bounds.width() / ratio)),
        static_cast<gint>(std::lround(bounds.height() / ratio)) };
}

} // namespace

void signal_text_change(AtkObject* entry, std::string const& before, std::string const& after)
{
    if (before == after)
        return;
    // The edit as one removal and one insertion between the common prefix
    // and suffix, at character boundaries; that is what a typed key does.
    std::size_t prefix = 0;
    // For "cat" to "cart" the prefix is 2 and the suffix 1, so the one signal is an insertion of
    // "r" at position 2.
    std::size_t limit = std::min(before.size(), after.size());
    while (prefix < limit && before[prefix] == after[prefix])
        ++prefix;
    // Two characters can share their first bytes: "é" and "è" differ only in the second. Stepping
    // back over continuation bytes keeps a signal from carrying half a character.
    while (prefix > 0 && (static_cast<unsigned char>(before[prefix]) & 0xC0) == 0x80)
        --prefix;
    std::size_t suffix = 0;
    // Capping the suffix at limit - prefix stops the two from overlapping. From "aa" to "aaa" the
    // prefix takes both bytes, the suffix stays 0, and one "a" is inserted at 2.
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    while (suffix > 0 && (static_cast<unsigned char>(before[before.size() - suffix]) & 0xC0) == 0x80)
        --suffix;
    gint position = char_count(before.substr(0, prefix));
    std::string removed = before.substr(prefix, before.size() - prefix - suffix);
    std::string inserted = after.substr(prefix, after.size() - prefix - suffix);
    if (!removed.empty())
        g_signal_emit_by_name(entry, "text-remove", position, char_count(removed), removed.c_str());
    if (!inserted.empty())
        g_signal_emit_by_name(entry, "text-insert", position, char_count(inserted), inserted.c_str());
}

AtkTree::AtkTree(TreeHost& host, std::string const& application_name)
    : m_host(host)
    , m_application(new_application_object(*this, application_name))
{
}

// Clients may still hold references after ours are released, so each object is detached from this
// tree before the unref.
AtkTree::~AtkTree()
{
    for (auto& [id, object] : m_objects) {
        detach_node_object(object);
        g_object_unref(object);
    }
    detach_application_object(m_application);
    g_object_unref(m_application);
}

// The pointer is borrowed: the map keeps the reference, and drop_object gives it up. Unknown ids
// give null.
AtkObject* AtkTree::object(std::string_view id) const
{
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
}

// With no stored offset the caret sits at the end of the text, or at 0 for a node without text.
int AtkTree::caret(std::string const& id) const
{
    auto it = m_carets.find(id);
    if (it != m_carets.end())
        return it->second;
    auto const* node = m_published.find(id);
    return node && node->text ? char_count(*node->text) : 0;
}

void AtkTree::set_caret(std::string const& id, int offset)
{
    m_carets[id] = offset;
}

void AtkTree::text_edited(std::string const& id, std::optional<int> caret)
{
    auto const* node = m_published.find(id);
    AtkObject* entry = object(id);
    if (!node || !node->text || !entry)
        return;
    auto now = m_host.current_text(id);
    if (!now)
        return;
    // The old text is copied before set_text replaces it in the snapshot, since the signals need
    // both versions.
    std::string before = *node->text;
    m_published.set_text(id, *now);
    // Stored before the signals, which run their handlers synchronously, so a client asking for
    // the caret from one gets the new offset. A given caret is clamped to the new text; none means
    // its end.
    m_carets[id] = caret ? std::clamp(*caret, 0, char_count(*now)) : char_count(*now);
    signal_text_change(entry, before, *now);
}

void AtkTree::set_window_activity(WindowActivity activity)
{
    // The first report is only recorded, as there is no earlier value to differ from. Reports made
    // before the first tree are recorded too, without a signal.
    bool changed = m_activity && *m_activity != activity;
    m_activity = activity;
    AtkObject* root = m_have_tree ? object(m_published.root()) : nullptr;
    if (!changed || !root)
        return;
    bool active = activity == WindowActivity::Active;
    atk_object_notify_state_change(root, ATK_STATE_ACTIVE, active);
    g_signal_emit_by_name(root, active ? "activate" : "deactivate");
}

AtkObject* AtkTree::make_object(PublishedNode const& node)
{
    auto place = node.parent.empty() ? ObjectPlace::Root : ObjectPlace::Inner;
    AtkObject* made = new_node_object(*this, node, place);
    // The map takes over the caller's reference. The id must not be in the map already, or the old
    // pointer would be overwritten without its unref.
    m_objects[node.id] = made;
    return made;
}

void AtkTree::drop_object(std::string const& id)
{
    auto it = m_objects.find(id);
    if (it == m_objects.end())
        return;
    AtkObject* gone = it->second;
    // The entry goes before the signal, so a handler looking up this id no longer finds the
    // object. Our reference is held until after the defunct notice, which keeps the object alive
    // through it.
    m_objects.erase(it);
    m_carets.erase(id);
    detach_node_object(gone);
    atk_object_notify_state_change(gone, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(gone);
}

std::size_t AtkTree::publish(PublishedTree tree)
{
    if (!m_have_tree) {
        // The first tree: nothing was announced before, so there is nothing
        // to signal but the application's new child.
        m_published = std::move(tree);
        m_have_tree = true;
        for (auto const& node : m_published.nodes())
            make_object(node);
        g_signal_emit_by_name(m_application, "children-changed::add", 0, object(m_published.root()));
        return 1;
    }
    TreeDiff changes = diff(m_published, tree);
    if (changes.empty()) {
        // Same ids and fields; still take the new snapshot (it owns the
        // strings the objects hand out).
        m_published = std::move(tree);
        return 0;
    }
    // The old snapshot is kept alive for signal_changes, which needs the former parents, indexes,
    // states and texts.
    PublishedTree before = std::move(m_published);
    m_published = std::move(tree);
    signal_changes(before, changes);
    return changes.added.size() + changes.removed.size() + changes.changed.size() + (changes.focus ? 1 : 0);
}

void AtkTree::signal_changes(PublishedTree const& before, TreeDiff const& changes)
{
    // Gone first: a client that hears of an addition must not still see the
    // node it replaces.
    for (auto const& id : changes.removed) {
        auto const* old = before.find(id);
        AtkObject* parent = id == before.root() ? m_application : object(old->parent);
        AtkObject* gone = object(id);
        // m_published is already the new tree here. When a whole subtree goes, only its top is
        // announced as removed from its parent; the nodes below are dropped without a
        // children-changed signal.
        bool parent_stays = parent == m_application || m_published.find(old->parent);
        if (parent && gone && parent_stays)
            g_signal_emit_by_name(parent, "children-changed::remove", static_cast<gint>(old->index_in_parent), gone);
        drop_object(id);
    }
    // All new objects are made before the first addition is signalled, so a handler can reach a
    // new node's children at once.
    for (auto const& id : changes.added)
        make_object(*m_published.find(id));
    // The views point into the ids held by m_published, which must stay unchanged while the set is
    // in use.
    std::unordered_set<std::string_view> added;
    for (auto const& id : changes.added)
        added.insert(m_published.find(id)->id);
    for (auto const& id : changes.added) {
        auto const* node = m_published.find(id);
        // A node under a new parent arrives with it.
        if (added.contains(node->parent))
            continue;
        AtkObject* parent = node->parent.empty() ? m_application : object(node->parent);
        if (parent)
            g_signal_emit_by_name(parent, "children-changed::add", static_cast<gint>(node->index_in_parent),
                object(id));
    }

    auto placement = m_host.placement();
    auto activity = !placement || placement->active ? WindowActivity::Active : WindowActivity::Inactive;
    for (auto const& change : changes.changed) {
        AtkObject* target = object(change.id);
        auto const* old = before.find(change.id);
        auto const* node = m_published.find(change.id);
        if (!target || !old || !node)
            continue;
        if (change.label)
            g_object_notify(G_OBJECT(target), "accessible-name");
        if (change.description)
            g_object_notify(G_OBJECT(target), "accessible-description");
        if (change.state) {
            // Focus moves are signalled below, once, in the right order.
            StateMask focus = state_bit(ATK_STATE_FOCUSED);
            // Both masks use the same activity, so a window gaining or losing the keyboard does
            // not show up as a difference here; set_window_activity reports that.
            StateMask was = states_for(*old, activity) & ~focus;
            StateMask is = states_for(*node, activity) & ~focus;
            for (unsigned bit = 0; bit < 64; ++bit) {
                StateMask b = StateMask { 1 } << bit;
                // Each differing bit gets its own signal: a toggle switched on reports CHECKED and
                // PRESSED, both as true.
                if ((was ^ is) & b)
                    atk_object_notify_state_change(target, static_cast<AtkStateType>(bit), (is & b) != 0);
            }
        }
        if (change.bounds && node->bounds) {
            AtkRectangle rect = screen_rectangle(*node->bounds, placement);
            g_signal_emit_by_name(target, "bounds-changed", &rect);
        }
        if (change.text) {
            // The stored offset belonged to the old text. Dropping it first puts the caret at the
            // end of the new text by the time handlers run.
            m_carets.erase(change.id);
            signal_text_change(target, old->text.value_or(std::string()), node->text.value_or(std::string()));
        }
    }

    // Focus comes last, when the objects of new nodes exist. The old holder loses it before the
    // new one gains it; a holder that was removed has no object left and gets no signal. An empty
    // id means nothing has focus now.
    if (changes.focus) {
        if (auto const* was = before.focused()) {
            if (AtkObject* old = object(was->id); old && was->id != *changes.focus)
                atk_object_notify_state_change(old, ATK_STATE_FOCUSED, FALSE);
        }
        if (AtkObject* now = changes.focus->empty() ? nullptr : object(*changes.focus))
            atk_object_notify_state_change(now, ATK_STATE_FOCUSED, TRUE);
    }
}

} // namespace a11y
