#pragma once

// The message list between frames: one row per top-level message of the open
// channel, grouped by author, with the rows' heights kept in a Fenwick tree,
// so that finding the rows in view, and the offsets around them, costs log n
// instead of a walk over the channel. A row's body is shaped only when it
// comes into view; until then its height is estimated from its text, and the
// estimate is corrected as the row is drawn. The thread replies of the
// channel are grouped by root once per change of the channel, not per frame.
//
// The model does not keep the channel's records alive between frames: the
// view refresh moves records it owns alone into the next state of a channel
// instead of copying them. It reads them only between a sync and the end of
// that frame, and tells one state of a channel from the next by its owner
// (a weak reference, so a new state never passes for the old one). Rows
// recognise their message again by hashes of its id and body.

#include "src/document/records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chat_ui {

// What a row's height depends on besides its message.
struct RowMetrics {
    double text_width = 0; // the body's wrap width
    double text_scale = 0; // the text renderer's scale: shaped heights depend on it
    double scale = 0;      // the window scale: thread box, edit extra and attachment cards
    double name_h = 0;     // the name line of a group's first row
    double edited_h = 0;   // the "(edited)" line
    double reaction_h = 0; // the reaction chips
    // For estimating bodies not shaped yet: the 15 px line height and the
    // average advance of a character at 15 px.
    double line_h = 0;
    double char_w = 0;
    bool operator==(RowMetrics const&) const = default;
};

// Shapes a message's body at the model's width: its height.
using MeasureBody = std::function<double(document::Message const&)>;

class MessageListModel {
public:
    struct Row {
        std::uint32_t message = 0;   // index into the messages
        bool first = false;          // starts an author group: draws the header
        bool measured = false;       // `body` was shaped, not estimated
        bool editing = false;        // shown as the inline editor
        double body = 0;             // body text (or edit box) height; 0 for an empty body
        double height = 0;           // the whole row
        std::uint64_t id_hash = 0;   // of the message id
        std::uint64_t body_hash = 0; // of the text and mentions that were shaped
        std::uint64_t revision = 0;  // of the message when read; 0 when not known
    };

    // Follows `messages` (viewing the storage `owner` keeps alive; with each
    // message's revision in `revisions`, when known) and the metrics. A new
    // owner rebuilds the rows, keeping the heights of messages whose body is
    // unchanged; new metrics re-estimate every body.
    // Returns how much the rows from the anchor row to the end grew, which
    // is what the scroll position must follow to keep the anchor still;
    // nothing when there was no anchor or it is gone.
    std::optional<double> sync(std::shared_ptr<void const> owner, std::span<document::Message const> messages,
        std::span<std::uint64_t const> revisions, RowMetrics const& metrics);

    std::size_t size() const { return m_rows.size(); }
    Row const& row(std::size_t i) const { return m_rows[i]; }
    document::Message const& message(std::size_t i) const { return m_messages[m_rows[i].message]; }
    // The sum of every row's height.
    double total() const { return prefix(m_rows.size()); }
    // The sum of the heights of the rows before row `i`.
    double top(std::size_t i) const { return prefix(i); }
    // The row whose span holds offset `y` from the first row's top (clamped
    // to the first and the last row). Precondition: at least one row.
    std::size_t row_at(double y) const;
    std::optional<std::size_t> row_of(std::string_view id) const;
    // The replies to `root` in document order; empty when there are none.
    std::span<document::Message const* const> replies(std::string_view root) const;

    // Shapes row `i`'s body when it is only estimated. Returns how much the
    // row grew (negative when it shrank).
    double measure(std::size_t i, MeasureBody const& measure_body);
    // Makes `id` (or no row) the row shown as the inline editor, with a body
    // of `body` px. Returns the rows that changed height and by how much.
    std::vector<std::pair<std::size_t, double>> set_editing(std::optional<std::string_view> id, double body);

    // The row the reader's view is pinned to, by message id: the first row in
    // view. Kept across rebuilds to tell what moved below it.
    void set_anchor(std::optional<std::size_t> row);
    std::optional<std::size_t> anchor() const;

private:
    double prefix(std::size_t count) const;
    void set_height(std::size_t i, double height);
    void rebuild_tree();
    double row_height(Row const& row) const;
    double estimate_body(document::Message const& message) const;

    std::weak_ptr<void const> m_owner;
    std::span<document::Message const> m_messages;
    RowMetrics m_metrics;
    std::vector<Row> m_rows;
    std::vector<double> m_tree; // Fenwick tree over the rows' heights, 1-based
    std::unordered_map<std::string_view, std::vector<document::Message const*>> m_replies;
    // Row by message id, built when first asked for after a rebuild.
    mutable std::unordered_map<std::string_view, std::uint32_t> m_row_of;
    std::string m_anchor;
    // The rows from the anchor to the end, kept as heights change, so that a
    // rebuild can tell what it moved without the old records.
    double m_anchor_suffix = 0;
    std::optional<std::size_t> m_anchor_row; // among the current rows
    std::string m_editing;
    double m_editing_body = 0;
};

} // namespace chat_ui
