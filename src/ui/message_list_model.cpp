/*
 * Keeps a height for each row of a message list, so that long channels scroll without every body
 * being shaped. Bodies start as estimates and are replaced by real heights through `measure`. A
 * Fenwick tree over the heights answers where a row starts and which row lies at a given y in
 * logarithmic time. `sync` rebuilds the rows when messages or metrics change and carries over the
 * body heights that still hold, while single-row changes go through `set_height` to keep the tree
 * in step. An anchor row's distance to the end of the content is tracked, so `sync` can report how
 * far it moved.
 */
#include "src/ui/message_list_model.h"

#include "src/ui/attachment_card.h"
#include "src/ui/message_rules.h"

#include <bit>
#include <cmath>

namespace chat_ui {

namespace {

std::uint64_t hash_id(std::string_view id)
{
    return std::hash<std::string_view> {}(id);
}

std::uint64_t hash_body(document::Message const& message)
{
    std::uint64_t hash = std::hash<std::string_view> {}(message.text);
    // Mentions are hashed along with the text, because changing them can alter the shaped body
    // while the text stays the same.
    for (auto const& mention : message.mentions) {
        hash = hash * 0x9E3779B97F4A7C15ull ^ std::hash<std::string_view> {}(mention.user);
        hash = hash * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(mention.start) << 32 | std::uint64_t(mention.len));
    }
    return hash;
}

} // namespace

double MessageListModel::estimate_body(document::Message const& message) const
{
    if (message.text.empty())
        return 0;
    // Characters per paragraph at the average advance, wrapped at the text
    // width: close enough that a row coming into view moves little when it
    // is shaped, and cheap enough for every row of a long channel.
    double lines = 0;
    double chars = 0;
    auto end_paragraph = [&] {
        double width = chars * m_metrics.char_w;
        // With an average advance of 8 and a text width of 400, 120 characters take 960, which is
        // 2.4 widths and so 3 lines. An empty paragraph still takes one line.
        lines += m_metrics.text_width > 0 ? std::max(1.0, std::ceil(width / m_metrics.text_width)) : 1.0;
        chars = 0;
    };
    for (char c : message.text) {
        if (c == '\n')
            end_paragraph();
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            chars += 1;
    }
    // The last paragraph has no newline to close it.
    end_paragraph();
    return lines * m_metrics.line_h;
}

// Everything except the body height is derived from the message, its replies and the metrics, so
// the total can be recomputed whenever `body` or `editing` changes. `m_messages` and `m_replies`
// must be current before the call. An empty body adds nothing, not even its gap of 2, and the
// edited mark takes no room while the row is being edited.
double MessageListModel::row_height(Row const& row) const
{
    auto const& msg = m_messages[row.message];
    double height = row.first ? m_metrics.name_h + 14 : 3;
    if (row.editing)
        height += row.body + 16 + 30 * m_metrics.scale;
    else if (row.body > 0)
        height += row.body + 2;
    if (msg.edited && !row.editing)
        height += m_metrics.edited_h;
    if (msg.attachment)
        height += attachment_card_room(*msg.attachment, m_metrics.text_width, m_metrics.scale);
    if (!msg.reactions.empty())
        height += m_metrics.reaction_h + 6;
    if (m_replies.contains(msg.id))
        height += 46 * m_metrics.scale;
    return height + 4;
}

std::optional<double> MessageListModel::sync(std::shared_ptr<void const> owner,
    std::span<document::Message const> messages, std::span<std::uint64_t const> revisions, RowMetrics const& metrics)
{
    // Two owners match when neither orders before the other, meaning they share one control block.
    // The weak reference keeps that block from being reused, so a new owner at an old address
    // cannot be mistaken for the previous one.
    bool same_owner = !m_owner.expired() && !m_owner.owner_before(owner) && !owner.owner_before(m_owner);
    bool same_messages = same_owner && messages.data() == m_messages.data() && messages.size() == m_messages.size();
    if (same_messages && metrics == m_metrics)
        return 0.0;
    // Remembered before the rows change, to be compared with the new distance at the end.
    std::optional<double> old_suffix;
    if (!m_anchor.empty())
        old_suffix = m_anchor_suffix;

    if (same_messages) {
        // Only the metrics changed: every estimate is stale and every shaped
        // body too.
        m_metrics = metrics;
        for (auto& row : m_rows) {
            // The row being edited keeps its body, since that height came from the caller and not
            // from an estimate.
            if (!row.editing) {
                row.measured = false;
                row.body = estimate_body(m_messages[row.message]);
            }
            row.height = row_height(row);
        }
    } else {
        // The old records may be gone (moved into the new state): rows are
        // matched by the hashes they kept.
        auto old_rows = std::move(m_rows);
        // Must be compared before `m_metrics` is overwritten; old body heights hold only under the
        // same metrics.
        bool old_metrics = metrics == m_metrics;
        m_owner = owner;
        m_messages = messages;
        m_metrics = metrics;
        // The index holds row positions of the old list; `row_of` fills it again when it is next
        // needed.
        m_row_of.clear();

        m_replies.clear();
        for (auto const& msg : messages) {
            if (msg.parent)
                m_replies[*msg.parent].push_back(&msg);
        }

        // Messages keep their places when the channel changes (a reaction,
        // an edit, a new message at the end), so the old rows are walked
        // alongside; an id out of step is looked up instead.
        std::unordered_map<std::uint64_t, std::size_t> old_by_id;
        // Old rows A B C D against new A C D: A matches in step, C misses B and is found through
        // the map, which puts the cursor after C, so D matches in step again. The map is built
        // only on the first miss.
        std::size_t cursor = 0;
        auto find_old = [&](std::uint64_t id) -> Row const* {
            if (cursor < old_rows.size() && old_rows[cursor].id_hash == id)
                return &old_rows[cursor++];
            if (old_by_id.empty()) {
                for (std::size_t k = 0; k < old_rows.size(); ++k)
                    old_by_id.emplace(old_rows[k].id_hash, k);
            }
            auto found = old_by_id.find(id);
            if (found == old_by_id.end())
                return nullptr;
            cursor = found->second + 1;
            return &old_rows[found->second];
        };

        auto listed = group_messages(messages);
        m_rows.clear();
        m_rows.reserve(listed.size());
        for (auto const& item : listed) {
            auto const& msg = messages[item.index];
            Row row;
            row.message = static_cast<std::uint32_t>(item.index);
            row.first = item.first_of_group;
            row.editing = !m_editing.empty() && msg.id == m_editing;
            row.id_hash = hash_id(msg.id);
            // Revision 0 means none is known, so such a row always has its text hashed.
            row.revision = revisions.empty() ? 0 : revisions[item.index];
            Row const* old = find_old(row.id_hash);
            // A message whose revision did not move has the body it had: its
            // text need not be hashed again.
            bool unchanged = old && row.revision != 0 && old->revision == row.revision;
            row.body_hash = unchanged ? old->body_hash : hash_body(msg);
            if (row.editing) {
                row.body = m_editing_body;
            } else if (old_metrics && old && !old->editing && old->body_hash == row.body_hash) {
                // The measured flag travels with the height, so a body that was already shaped
                // need not be shaped again. A row that was being edited is excluded, because its
                // body held the editor's height.
                row.body = old->body;
                row.measured = old->measured;
            } else {
                row.body = estimate_body(msg);
            }
            row.height = row_height(row);
            m_rows.push_back(row);
        }
    }
    // The heights above were written straight into the rows, so the tree has to be built anew.
    rebuild_tree();

    // The anchor is found again by its id, as its row may have moved; if the message is gone, the
    // anchor is dropped.
    m_anchor_row = anchor();
    if (!m_anchor_row) {
        m_anchor.clear();
        return std::nullopt;
    }
    m_anchor_suffix = total() - top(*m_anchor_row);
    if (!old_suffix)
        return std::nullopt;
    // If 500 lay between the anchor's top and the end and a row of 40 arrives below it, the result
    // is 40. Changes above the anchor add nothing.
    return m_anchor_suffix - *old_suffix;
}

void MessageListModel::rebuild_tree()
{
    std::size_t n = m_rows.size();
    m_tree.assign(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
        // Node i sums the rows ending at row i - 1, as many as its lowest set bit. Children come
        // before their parent, so each passes on a finished sum and the build is linear: node 6
        // covers rows 4 and 5 and feeds node 8.
        m_tree[i] += m_rows[i - 1].height;
        std::size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}

double MessageListModel::prefix(std::size_t count) const
{
    double sum = 0;
    // Clearing the lowest set bit steps to the range before: the first 6 rows are node 6 plus node
    // 4.
    for (std::size_t i = std::min(count, m_rows.size()); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

void MessageListModel::set_height(std::size_t i, double height)
{
    double delta = height - m_rows[i].height;
    m_rows[i].height = height;
    if (delta == 0)
        return;
    // The distance runs from the anchor's top to the end, so it includes the anchor's own height
    // but no row above it.
    if (m_anchor_row && i >= *m_anchor_row)
        m_anchor_suffix += delta;
    for (std::size_t j = i + 1; j < m_tree.size(); j += j & (~j + 1))
        m_tree[j] += delta;
}

std::size_t MessageListModel::row_at(double y) const
{
    std::size_t n = m_rows.size();
    std::size_t pos = 0;
    double left = y;
    // Descends by halving steps, skipping every block that ends at or above y. With heights 10, 20
    // and 30, y = 30 skips the first two and gives row 2, so a shared edge belongs to the lower
    // row. A y past the end gives the last row, and an empty list gives 0, which is then no valid
    // row.
    for (std::size_t step = n == 0 ? 0 : std::bit_floor(n); step > 0; step >>= 1) {
        if (pos + step <= n && m_tree[pos + step] <= left) {
            pos += step;
            left -= m_tree[pos];
        }
    }
    return std::min(pos, n == 0 ? 0 : n - 1);
}

std::optional<std::size_t> MessageListModel::row_of(std::string_view id) const
{
    // Built on first use after a rebuild, so a sync that never looks up an id does not pay for it.
    if (m_row_of.empty()) {
        m_row_of.reserve(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_row_of.emplace(m_messages[m_rows[i].message].id, static_cast<std::uint32_t>(i));
    }
    auto found = m_row_of.find(id);
    if (found == m_row_of.end())
        return std::nullopt;
    return found->second;
}

std::span<document::Message const* const> MessageListModel::replies(std::string_view root) const
{
    auto found = m_replies.find(root);
    if (found == m_replies.end())
        return {};
    // The span views the stored list, so it must not be kept across a `sync` that takes new
    // messages.
    return found->second;
}

double MessageListModel::measure(std::size_t i, MeasureBody const& measure_body)
{
    Row& row = m_rows[i];
    // A row is shaped once until its body is reset. The editor's height is never replaced from
    // here.
    if (row.measured || row.editing)
        return 0;
    auto const& msg = m_messages[row.message];
    row.body = msg.text.empty() ? 0 : measure_body(msg);
    row.measured = true;
    // Taken before `set_height` overwrites it, so the caller gets the change and can adjust its
    // scroll.
    double before = row.height;
    set_height(i, row_height(row));
    return row.height - before;
}

std::vector<std::pair<std::size_t, double>> MessageListModel::set_editing(std::optional<std::string_view> id,
    double body)
{
    std::vector<std::pair<std::size_t, double>> changed;
    auto update = [&](std::size_t i) {
        double before = m_rows[i].height;
        set_height(i, row_height(m_rows[i]));
        if (m_rows[i].height != before)
            changed.emplace_back(i, m_rows[i].height - before);
    };
    std::string_view wanted = id.value_or(std::string_view {});
    if (wanted != m_editing) {
        if (!m_editing.empty()) {
            if (auto old = row_of(m_editing)) {
                Row& row = m_rows[*old];
                // The body still holds the editor's height, so it falls back to an estimate until
                // the row is measured again.
                row.editing = false;
                row.measured = false;
                row.body = estimate_body(m_messages[row.message]);
                update(*old);
            }
        }
        m_editing = std::string(wanted);
        // No real height is -1, so the comparison below cannot return early when the new editor is
        // as tall as the last one.
        m_editing_body = -1;
    }
    if (m_editing.empty() || body == m_editing_body)
        return changed;
    m_editing_body = body;
    // An id without a row is still remembered, and `sync` marks the row as editing once the
    // message is listed.
    if (auto row = row_of(m_editing)) {
        m_rows[*row].editing = true;
        m_rows[*row].body = body;
        update(*row);
    }
    return changed;
}

void MessageListModel::set_anchor(std::optional<std::size_t> row)
{
    bool valid = row && *row < m_rows.size();
    // The id is copied, because the records may be replaced before the anchor is looked up again.
    // A row out of range clears the anchor.
    m_anchor = valid ? m_messages[m_rows[*row].message].id : std::string();
    m_anchor_suffix = valid ? total() - top(*row) : 0;
    m_anchor_row = valid ? row : std::nullopt;
}

std::optional<std::size_t> MessageListModel::anchor() const
{
    if (m_anchor.empty())
        return std::nullopt;
    // Rows keep their places when messages arrive at the end: the anchor is
    // looked for where it was before an index of every row is made.
    if (m_anchor_row && *m_anchor_row < m_rows.size() && message(*m_anchor_row).id == m_anchor)
        return m_anchor_row;
    // Reached when the anchor is no longer at its old place, so the full index is consulted.
    return row_of(m_anchor);
}

} // namespace chat_ui
