#pragma once

// An editable text field, single- or multi-line: caret, selection by mouse
// and keyboard, word moves, clipboard, IME composition, placeholder.
//
// Immediate-mode use: the owner keeps the TextInput, gives it its rectangle
// each frame (`apply_layout_external`), feeds it events while it has focus
// and calls `draw`. Offsets are byte offsets into the UTF-8 text, always on
// character boundaries.

#include "src/platform/ui/access_node.h"
#include "src/platform/ui/event.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/pango_handle.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

class Painter;
class TextRenderer;
class Theme;

enum class LineMode {
    Single, // Enter submits; line breaks in pasted text become spaces
    Multi,  // Enter submits, Shift+Enter inserts a line break; text wraps
};

enum class Focus {
    Unfocused,
    Focused,
};

class TextInput {
public:
    // A plain input that edits local text (not a shared document text).
    static TextInput local(LineMode mode = LineMode::Multi);

    explicit TextInput(LineMode mode);
    TextInput(TextInput&&) noexcept;
    TextInput& operator=(TextInput&&) noexcept;
    ~TextInput();

    std::string const& text() const { return m_text; }
    // Replaces the text; keeps the caret where it was, clamped. Does not mark
    // the input dirty when the text is unchanged.
    void set_text(std::string_view text);
    void set_placeholder(std::string placeholder) { m_placeholder = std::move(placeholder); }
    std::string const& placeholder() const { return m_placeholder; }
    void set_text_size(double size);
    double text_size() const { return m_size; }
    // The user id that edits made here are attributed to.
    void set_local_author(std::string author) { m_author = std::move(author); }
    std::string const& local_author() const { return m_author; }

    std::size_t cursor_pos() const { return m_cursor; }
    void set_cursor_pos(std::size_t byte_offset);
    // Selected byte range [start, end); empty when start == end.
    std::size_t selection_start() const;
    std::size_t selection_end() const;
    std::string selected_text() const;
    void select_all();

    // Inserts at the caret, replacing the selection; marks dirty.
    void insert_at_cursor(std::string_view text);

    void set_focus(Focus focus);
    bool has_focus() const { return m_focus == Focus::Focused; }

    // True once after each change of the text by editing or set_text.
    bool take_dirty();
    // True once after Enter (without Shift) was pressed.
    bool take_submitted();
    std::string const& compose_text() const { return m_compose; }

    // Handles an event; returns whether it was consumed. Pointer presses
    // inside the rectangle focus the input; keys and text only act while
    // focused.
    bool handle_event(Event const& event);
    // Text edits requested by assistive technology; false when not handled.
    bool perform_action(SemanticAction const& action);

    void apply_layout_external(Rect rect);
    Rect rect() const { return m_rect; }
    // Height the text needs when wrapped to `width` (at least one line).
    double content_height(TextRenderer& text, double width);

    void draw(Painter& painter, TextRenderer& text, Theme const& theme);

private:
    void replace_selection(std::string_view text);
    void move_to(std::size_t offset, bool extend);
    void delete_range(std::size_t start, std::size_t end);
    std::size_t prev_char(std::size_t offset) const;
    std::size_t next_char(std::size_t offset) const;
    std::size_t prev_word(std::size_t offset) const;
    std::size_t next_word(std::size_t offset) const;
    std::size_t line_start(std::size_t offset) const;
    std::size_t line_end(std::size_t offset) const;
    std::size_t vertical_move(std::size_t offset, int lines) const;
    std::size_t offset_at(Point p) const;
    void select_word_at(std::size_t offset);
    bool handle_key(Event const& event);
    bool handle_pointer(Event const& event);
    void ensure_layout(TextRenderer& text, double width);
    std::string sanitized(std::string_view text) const;
    Point text_origin() const;

    LineMode m_mode;
    std::string m_text;
    std::string m_placeholder;
    std::string m_author;
    std::string m_compose;
    int m_compose_cursor = 0;
    double m_size = 14;
    std::size_t m_cursor = 0;
    std::size_t m_anchor = 0;
    Focus m_focus = Focus::Unfocused;
    bool m_dirty = false;
    bool m_submitted = false;
    bool m_dragging = false;
    Rect m_rect;
    double m_scroll_x = 0;
    double m_scroll_y = 0;

    // The last shaped layout, kept for hit testing and caret geometry.
    detail::LayoutHandle m_layout;
    std::string m_layout_text;
    double m_layout_width = -1;
    double m_layout_size = 0;
    float m_layout_scale = 0;
};

} // namespace ui
