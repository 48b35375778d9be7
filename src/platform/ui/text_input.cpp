/*
 * Edits one UTF-8 string with a caret and an anchor, and shapes it with Pango for drawing, hit
 * testing and moves by line. handle_event and perform_action turn input into caret moves and
 * edits; the edits end in set_text, replace_selection or delete_range, which set the dirty flag.
 * draw and content_height call ensure_layout, which reshapes only when something changed. Between
 * an edit and the next such call the layout is out of date, so the line helpers compare texts
 * first and otherwise use the plain string. Composition text stays out of the string and is
 * spliced only into the layout.
 */
#include "src/platform/ui/text_input.h"

#include "src/platform/ui/clipboard.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <glib.h>
#include <pango/pangocairo.h>
#include <utility>

namespace ui {

namespace {

bool is_word_char(gunichar c)
{
    // Letters and digits of other scripts count as well, since the GLib test works on Unicode. In
    // "foo_bar-baz" the words are "foo_bar" and "baz".
    return g_unichar_isalnum(c) || c == '_';
}

} // namespace

TextInput TextInput::local(LineMode mode)
{
    return TextInput(mode);
}

TextInput::TextInput(LineMode mode)
    : m_mode(mode)
{
}

TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;
TextInput::~TextInput() = default;

// Brings outside text into the one form the input stores. In a Multi input "a\r\nb\tc" becomes
// "a\nb c", in a Single one "a b c". Going byte by byte cannot split a character, because the
// bytes of a multi-byte UTF-8 character are all 0x80 or above and are copied unchanged.
std::string TextInput::sanitized(std::string_view text) const
{
    std::string s = valid_utf8(text);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r') {
            // "\r\n" and lone "\r" are one line break.
            if (i + 1 < s.size() && s[i + 1] == '\n')
                continue;
            c = '\n';
        }
        if (c == '\n') {
            out += m_mode == LineMode::Multi ? '\n' : ' ';
            continue;
        }
        if (c == '\t') {
            out += ' ';
            continue;
        }
        // The cast matters where char is signed: bytes from 0x80 up would be negative there,
        // compare below 0x20 and be dropped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            continue;
        out += c;
    }
    return out;
}

void TextInput::set_text(std::string_view text)
{
    std::string clean = sanitized(text);
    // Compares the cleaned text, so setting the same text again keeps the selection and a running
    // composition.
    if (clean == m_text)
        return;
    m_text = std::move(clean);
    m_cursor = std::min(m_cursor, m_text.size());
    // The old offset may now fall inside a character. UTF-8 continuation bytes have the form
    // 10xxxxxx, so this steps back to the lead byte: offset 1 in a two-byte character becomes 0.
    // At the end of the text the string's terminating zero stops the loop.
    while (m_cursor > 0 && (static_cast<unsigned char>(m_text[m_cursor]) & 0xc0) == 0x80)
        --m_cursor;
    m_anchor = m_cursor;
    m_compose.clear();
    m_dirty = true;
}

void TextInput::set_text_size(double size)
{
    // Zero, negative and NaN sizes fail this test and leave the former size in place.
    if (size > 0)
        m_size = size;
}

// Clamps to the text, rounds down to the start of a character and collapses the selection.
void TextInput::set_cursor_pos(std::size_t offset)
{
    offset = std::min(offset, m_text.size());
    while (offset > 0 && offset < m_text.size() && (static_cast<unsigned char>(m_text[offset]) & 0xc0) == 0x80)
        --offset;
    m_cursor = m_anchor = offset;
}

std::size_t TextInput::selection_start() const
{
    // The anchor stays where a selection began and the caret moves, so either of them can come
    // first.
    return std::min(m_cursor, m_anchor);
}
std::size_t TextInput::selection_end() const
{
    return std::max(m_cursor, m_anchor);
}

std::string TextInput::selected_text() const
{
    return m_text.substr(selection_start(), selection_end() - selection_start());
}

void TextInput::select_all()
{
    m_anchor = 0;
    m_cursor = m_text.size();
}

void TextInput::insert_at_cursor(std::string_view text)
{
    // replace_selection stores its text as given, so text from outside has to be cleaned here.
    replace_selection(sanitized(text));
}

void TextInput::replace_selection(std::string_view text)
{
    std::size_t start = selection_start();
    std::size_t end = selection_end();
    // Empty text with a selection is a deletion. Without a selection nothing changes, and the
    // dirty flag must stay as it is.
    if (start == end && text.empty())
        return;
    m_text.replace(start, end - start, text);
    m_cursor = m_anchor = start + text.size();
    m_dirty = true;
}

void TextInput::delete_range(std::size_t start, std::size_t end)
{
    // Catches Backspace at the start and Delete at the end of the text, where the neighbouring
    // offset equals the caret.
    if (start >= end)
        return;
    m_text.erase(start, end - start);
    m_cursor = m_anchor = start;
    m_dirty = true;
}

// Leaving the anchor alone is what creates or extends a selection. The offset is clamped but not
// rounded to a character, so callers must pass a character boundary.
void TextInput::move_to(std::size_t offset, bool extend)
{
    m_cursor = std::min(offset, m_text.size());
    if (!extend)
        m_anchor = m_cursor;
}

void TextInput::set_focus(Focus focus)
{
    m_focus = focus;
    // Without focus handle_event ignores Compose and TextInput events, so a composition left here
    // would stay on screen. The text and the selection are kept.
    if (focus == Focus::Unfocused) {
        m_compose.clear();
        m_dragging = false;
    }
}

bool TextInput::take_dirty()
{
    // Reading resets the flag, so several edits between two calls are reported once.
    return std::exchange(m_dirty, false);
}
bool TextInput::take_submitted()
{
    return std::exchange(m_submitted, false);
}

std::size_t TextInput::prev_char(std::size_t offset) const
{
    // GLib returns NULL when no character comes before, and subtracting the base from that would
    // give no valid offset.
    if (offset == 0)
        return 0;
    char const* base = m_text.c_str();
    return static_cast<std::size_t>(g_utf8_find_prev_char(base, base + offset) - base);
}

std::size_t TextInput::next_char(std::size_t offset) const
{
    if (offset >= m_text.size())
        return m_text.size();
    char const* base = m_text.c_str();
    // The step length is read from the lead byte, so the offset must be at the start of a
    // character.
    return static_cast<std::size_t>(g_utf8_next_char(base + offset) - base);
}

std::size_t TextInput::prev_word(std::size_t offset) const
{
    auto char_before = [&](std::size_t o) { return g_utf8_get_char(m_text.c_str() + prev_char(o)); };
    // Skips what lies between words first, then the word itself. From the end of "foo bar  "
    // (offset 9) the first loop stops at 7 and the second at 4.
    while (offset > 0 && !is_word_char(char_before(offset)))
        offset = prev_char(offset);
    while (offset > 0 && is_word_char(char_before(offset)))
        offset = prev_char(offset);
    return offset;
}

std::size_t TextInput::next_word(std::size_t offset) const
{
    auto char_at = [&](std::size_t o) { return g_utf8_get_char(m_text.c_str() + o); };
    // Stops behind a word, not before the next one: in "foo bar" it goes from 0 to 3 and from
    // there to 7.
    while (offset < m_text.size() && !is_word_char(char_at(offset)))
        offset = next_char(offset);
    while (offset < m_text.size() && is_word_char(char_at(offset)))
        offset = next_char(offset);
    return offset;
}

std::size_t TextInput::line_start(std::size_t offset) const
{
    // With a layout that shows exactly m_text, the line is the displayed one, so a wrapped
    // paragraph has several starts. Otherwise only '\n' separates lines.
    if (m_layout && m_compose.empty() && m_layout_text == m_text) {
        int line = 0;
        pango_layout_index_to_line_x(m_layout.get(), static_cast<int>(offset), 0, &line, nullptr);
        PangoLayoutLine* l = pango_layout_get_line_readonly(m_layout.get(), line);
        if (l)
            return static_cast<std::size_t>(l->start_index);
    }
    // Searches from offset - 1 so that a caret just before a break stays on its own line: in
    // "ab\ncd" offset 2 gives 0 and offset 3 gives 3. Offset 0 is handled apart because the
    // subtraction would wrap around.
    std::size_t nl = offset == 0 ? std::string::npos : m_text.rfind('\n', offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t TextInput::line_end(std::size_t offset) const
{
    if (m_layout && m_compose.empty() && m_layout_text == m_text) {
        int line = 0;
        pango_layout_index_to_line_x(m_layout.get(), static_cast<int>(offset), 0, &line, nullptr);
        PangoLayoutLine* l = pango_layout_get_line_readonly(m_layout.get(), line);
        if (l) {
            // If "foo bar" wraps after the space, the first line covers offsets 0 to 4. Offset 4
            // is already the start of the next line, so the result is moved back to 3. On the last
            // line `end` equals the text size and a trailing space is kept as text.
            std::size_t end = static_cast<std::size_t>(l->start_index + l->length);
            // A wrapped line ends before its trailing space; a hard one before '\n'.
            if (end > static_cast<std::size_t>(l->start_index) && end <= m_text.size()
                && (m_text[end - 1] == '\n' || (end < m_text.size() && m_text[end - 1] == ' ')))
                end = prev_char(end);
            return end;
        }
    }
    std::size_t nl = m_text.find('\n', offset);
    return nl == std::string::npos ? m_text.size() : nl;
}

// Converts the offset to an x position, then looks up that x on the target line. Moves past the
// first line end at 0, moves past the last at the end of the text. The x is taken afresh from the
// caret each time, so passing through a short line loses the former column.
std::size_t TextInput::vertical_move(std::size_t offset, int lines) const
{
    if (!m_layout || m_layout_text != m_text)
        return lines < 0 ? 0 : m_text.size();
    int line = 0;
    int x = 0;
    pango_layout_index_to_line_x(m_layout.get(), static_cast<int>(offset), 0, &line, &x);
    int target = line + lines;
    int count = pango_layout_get_line_count(m_layout.get());
    if (target < 0)
        return 0;
    if (target >= count)
        return m_text.size();
    PangoLayoutLine* l = pango_layout_get_line_readonly(m_layout.get(), target);
    int index = 0;
    int trailing = 0;
    pango_layout_line_x_to_index(l, x, &index, &trailing);
    std::size_t result = static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(m_text.size())));
    // `trailing` counts characters, not bytes, and is above zero when x falls on the far half of
    // the character; hence the steps with next_char.
    for (int i = 0; i < trailing; ++i)
        result = next_char(result);
    return std::min(result, line_end(result));
}

// Gives the position of the layout's top left corner after scrolling. Drawing and hit testing both
// use it, which keeps clicks in line with the glyphs. A single line is centred: a layout 18 high
// in a rectangle 40 high starts 11 below the top.
Point TextInput::text_origin() const
{
    double y = m_rect.y0 - m_scroll_y;
    if (m_mode == LineMode::Single && m_layout) {
        PangoRectangle logical;
        pango_layout_get_extents(m_layout.get(), nullptr, &logical);
        y = m_rect.y0 + (m_rect.height() - logical.height / double(PANGO_SCALE)) / 2;
    }
    return { m_rect.x0 - m_scroll_x, y };
}

std::size_t TextInput::offset_at(Point p) const
{
    if (!m_layout)
        return m_text.size();
    Point origin = text_origin();
    int index = 0;
    int trailing = 0;
    // Pango picks the nearest position for a point outside the layout, so a drag beyond the text
    // still gives a usable offset.
    pango_layout_xy_to_index(m_layout.get(), static_cast<int>((p.x - origin.x) * PANGO_SCALE),
        static_cast<int>((p.y - origin.y) * PANGO_SCALE), &index, &trailing);
    // Layout offsets include the composition. With the caret at 3 and 6 composed bytes, offsets 4
    // to 9 map to 3 and offset 11 maps to 5.
    std::size_t offset = static_cast<std::size_t>(std::max(index, 0));
    // The layout may show composition text after the caret; map back.
    if (!m_compose.empty() && offset > m_cursor)
        offset = offset >= m_cursor + m_compose.size() ? offset - m_compose.size() : m_cursor;
    offset = std::min(offset, m_text.size());
    for (int i = 0; i < trailing; ++i)
        offset = next_char(offset);
    return offset;
}

void TextInput::select_word_at(std::size_t offset)
{
    std::size_t start = offset;
    std::size_t end = offset;
    auto char_at = [&](std::size_t o) { return g_utf8_get_char(m_text.c_str() + o); };
    while (start > 0 && is_word_char(char_at(prev_char(start))))
        start = prev_char(start);
    while (end < m_text.size() && is_word_char(char_at(end)))
        end = next_char(end);
    // No word touches the offset, so the one character after it is selected: in "foo, bar" offset
    // 4 selects the space. At the end of the text the selection stays empty.
    if (start == end)
        end = next_char(end);
    m_anchor = start;
    m_cursor = end;
}

bool TextInput::handle_pointer(Event const& event)
{
    switch (event.kind) {
    case EventKind::PointerDown: {
        // A press outside leaves the focus unchanged; it is taken away through set_focus.
        if (event.button != PointerButton::Primary || !m_rect.contains(event.position))
            return false;
        m_focus = Focus::Focused;
        std::size_t offset = offset_at(event.position);
        // Three clicks select the line in a Multi input and the whole text in a Single one. Only a
        // plain press starts a drag, so moving after a double or triple click does not disturb the
        // selection.
        if (event.clicks >= 3) {
            m_anchor = m_mode == LineMode::Multi ? line_start(offset) : 0;
            m_cursor = m_mode == LineMode::Multi ? line_end(offset) : m_text.size();
        } else if (event.clicks == 2) {
            select_word_at(offset);
        } else {
            move_to(offset, event.modifiers.shift);
            m_dragging = true;
        }
        return true;
    }
    case EventKind::PointerMove:
        if (!m_dragging)
            return false;
        // The anchor stays where the press put it. The rectangle is not tested here, so a drag
        // goes on outside it.
        move_to(offset_at(event.position), true);
        return true;
    case EventKind::PointerUp:
        if (!m_dragging)
            return false;
        m_dragging = false;
        return true;
    default:
        return false;
    }
}

bool TextInput::handle_key(Event const& event)
{
    Modifiers const& m = event.modifiers;
    bool shift = m.shift;
    bool word = m.ctrl || m.alt;
    bool has_selection = m_cursor != m_anchor;
    switch (event.key) {
    case Key::Left:
        // Without Shift, an arrow key collapses the selection to the edge on its side instead of
        // stepping on from the caret, even when Ctrl or Alt is held.
        if (has_selection && !shift)
            move_to(selection_start(), false);
        else
            move_to(word ? prev_word(m_cursor) : prev_char(m_cursor), shift);
        return true;
    case Key::Right:
        if (has_selection && !shift)
            move_to(selection_end(), false);
        else
            move_to(word ? next_word(m_cursor) : next_char(m_cursor), shift);
        return true;
    case Key::Home:
        // The condition groups as (ctrl or Single), so either of them picks the start of the whole
        // text.
        move_to(m.ctrl || m_mode == LineMode::Single ? 0 : line_start(m_cursor), shift);
        return true;
    case Key::End:
        move_to(m.ctrl || m_mode == LineMode::Single ? m_text.size() : line_end(m_cursor), shift);
        return true;
    case Key::Up:
    case Key::Down:
        // Returning false tells the caller that the key is still free for another use.
        if (m_mode == LineMode::Single)
            return false;
        move_to(vertical_move(m_cursor, event.key == Key::Up ? -1 : 1), shift);
        return true;
    case Key::Backspace:
        // A selection is deleted as a whole, whether or not a word modifier is held.
        if (has_selection)
            replace_selection("");
        else
            delete_range(word ? prev_word(m_cursor) : prev_char(m_cursor), m_cursor);
        return true;
    case Key::Delete:
        if (has_selection)
            replace_selection("");
        else
            delete_range(m_cursor, word ? next_word(m_cursor) : next_char(m_cursor));
        return true;
    case Key::Enter:
        if (m_mode == LineMode::Multi && shift) {
            replace_selection("\n");
            return true;
        }
        // The text stays in place; the owner learns of the submission from take_submitted.
        m_submitted = true;
        return true;
    case Key::Character:
        // Ctrl together with Alt is not taken as a shortcut, because AltGr can be reported as that
        // pair while typing a character.
        if (!m.ctrl || m.alt)
            return false; // printable keys arrive as TextInput events
        switch (event.character) {
        case 'a':
            select_all();
            return true;
        case 'c':
            // Without a selection the shortcut still counts as handled, but the clipboard keeps
            // its content.
            if (has_selection)
                clipboard::set_text(selected_text());
            return true;
        case 'x':
            if (has_selection) {
                clipboard::set_text(selected_text());
                replace_selection("");
            }
            return true;
        case 'v':
            insert_at_cursor(clipboard::text());
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

bool TextInput::handle_event(Event const& event)
{
    switch (event.kind) {
    case EventKind::PointerDown:
    case EventKind::PointerMove:
    case EventKind::PointerUp:
        return handle_pointer(event);
    case EventKind::KeyDown:
        // During a composition the keys belong to the input method. Handled here, Backspace would
        // delete committed text and Enter would submit halfway through a word.
        if (!has_focus() || !m_compose.empty())
            return false;
        return handle_key(event);
    case EventKind::TextInput:
        if (!has_focus())
            return false;
        // The committed text takes the place of the composition, which must go or both would be
        // shown.
        m_compose.clear();
        insert_at_cursor(event.text);
        return true;
    case EventKind::Compose:
        if (!has_focus())
            return false;
        // m_text does not change until the text is committed, so no dirty flag is set. An empty
        // composition text ends the composition.
        m_compose = sanitized(event.text);
        m_compose_cursor = std::clamp(event.compose_cursor, 0, static_cast<int>(m_compose.size()));
        return true;
    default:
        return false;
    }
}

// These actions work without focus, unlike keys and typed text in handle_event.
bool TextInput::perform_action(SemanticAction const& action)
{
    switch (action.kind) {
    case SemanticActionKind::Focus:
        m_focus = Focus::Focused;
        return true;
    case SemanticActionKind::SetText:
        set_text(action.text);
        // set_text keeps the former caret position, so the move to the end is made here.
        set_cursor_pos(m_text.size());
        return true;
    case SemanticActionKind::InsertText:
        insert_at_cursor(action.text);
        return true;
    case SemanticActionKind::SetSelection: {
        std::size_t a = std::min(action.start, m_text.size());
        std::size_t b = std::min(action.end, m_text.size());
        // set_cursor_pos rounds each end to a character but also collapses the selection. The
        // first result is therefore kept aside and restored as the anchor after the second call. A
        // start beyond the end is allowed and leaves the caret in front of the anchor.
        set_cursor_pos(a);
        std::size_t anchor = m_cursor;
        set_cursor_pos(b);
        m_anchor = anchor;
        return true;
    }
    case SemanticActionKind::SelectAll:
        select_all();
        return true;
    case SemanticActionKind::DeleteBackward:
        if (m_cursor != m_anchor)
            replace_selection("");
        else
            delete_range(prev_char(m_cursor), m_cursor);
        return true;
    case SemanticActionKind::Cut:
        // Without a selection the action is reported as not handled, whereas Ctrl+X and Ctrl+C
        // report true.
        if (m_cursor == m_anchor)
            return false;
        clipboard::set_text(selected_text());
        replace_selection("");
        return true;
    case SemanticActionKind::Copy:
        if (m_cursor == m_anchor)
            return false;
        clipboard::set_text(selected_text());
        return true;
    case SemanticActionKind::Paste:
        insert_at_cursor(clipboard::text());
        return true;
    case SemanticActionKind::Press:
        return false;
    }
    return false;
}

void TextInput::apply_layout_external(Rect rect)
{
    // The layout is left alone; draw reshapes it if the new width calls for that.
    m_rect = rect;
}

void TextInput::ensure_layout(TextRenderer& text, double width)
{
    std::string shown = m_text;
    if (!m_compose.empty())
        shown.insert(m_cursor, m_compose);
    // At least 1, because a width of zero or less would take the branch below that turns wrapping
    // off. Single inputs use -1 whatever the width, so resizing them does not reshape.
    double wrap = m_mode == LineMode::Multi ? std::max(width, 1.0) : -1;
    // Exact comparison of the floating-point values works because the stored ones are copies of
    // those used last time. Anything else that affects shaping has to be added to this test, or
    // draw will show an old layout.
    if (m_layout && shown == m_layout_text && wrap == m_layout_width && m_size == m_layout_size
        && text.text_scale() == m_layout_scale)
        return;
    if (!m_layout)
        m_layout.reset(pango_layout_new(text.context()));
    auto desc = text.font_for(m_size, FontWeight::Normal);
    pango_layout_set_font_description(m_layout.get(), desc.get());
    pango_layout_set_text(m_layout.get(), shown.data(), static_cast<int>(shown.size()));
    if (wrap > 0) {
        // Pango measures in units of 1/1024, so a width of 200 is passed as 204800. The wrap mode
        // breaks inside a word only when the word does not fit on a line by itself.
        pango_layout_set_width(m_layout.get(), static_cast<int>(wrap * PANGO_SCALE));
        pango_layout_set_wrap(m_layout.get(), PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_width(m_layout.get(), -1);
    }
    // Moving the string is fine at this point, as Pango has made its own copy.
    m_layout_text = std::move(shown);
    m_layout_width = wrap;
    m_layout_size = m_size;
    m_layout_scale = text.text_scale();
}

double TextInput::content_height(TextRenderer& text, double width)
{
    // This replaces the layout that hit testing uses. In a Multi input, a width other than the
    // rectangle's makes the next draw shape the text again.
    ensure_layout(text, width);
    PangoRectangle logical;
    pango_layout_get_extents(m_layout.get(), nullptr, &logical);
    return std::max(logical.height / double(PANGO_SCALE), text.line_height(m_size));
}

void TextInput::draw(Painter& painter, TextRenderer& text, Theme const& theme)
{
    if (m_rect.is_empty())
        return;
    ensure_layout(text, m_rect.width());
    PangoLayout* layout = m_layout.get();
    Colors const& colors = theme.colors;

    // Keep the caret in view: horizontally for one line, vertically for many.
    std::size_t caret_index = m_cursor + static_cast<std::size_t>(m_compose_cursor) * !m_compose.empty();
    // While composing, the caret lies inside the composition: m_cursor 3 and m_compose_cursor 2
    // give index 5. The multiplication by a bool ignores a leftover m_compose_cursor once the
    // composition is empty.
    PangoRectangle caret;
    pango_layout_get_cursor_pos(layout, static_cast<int>(caret_index), &caret, nullptr);
    double caret_x = caret.x / double(PANGO_SCALE);
    double caret_y = caret.y / double(PANGO_SCALE);
    double caret_h = caret.height / double(PANGO_SCALE);
    if (m_mode == LineMode::Single) {
        m_scroll_y = 0;
        // In a rectangle 102 wide the room is 100. A caret at 130 scrolls the text by 30; a caret
        // then moved to 10 brings the scroll back to 10.
        double room = m_rect.width() - 2;
        if (caret_x - m_scroll_x > room)
            m_scroll_x = caret_x - room;
        if (caret_x - m_scroll_x < 0)
            m_scroll_x = caret_x;
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // After a deletion the text may be shorter than the scroll position allows. Text 90 wide
        // in a room of 100 has a limit of 0, so it slides fully back into view.
        m_scroll_x = std::clamp(m_scroll_x, 0.0, std::max(0.0, logical.width / double(PANGO_SCALE) - room));
    } else {
        m_scroll_x = 0;
        if (caret_y + caret_h - m_scroll_y > m_rect.height())
            m_scroll_y = caret_y + caret_h - m_rect.height();
        // Tested after the lower edge, so the caret's top wins when the caret is taller than the
        // rectangle.
        if (caret_y - m_scroll_y < 0)
            m_scroll_y = caret_y;
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        m_scroll_y = std::clamp(m_scroll_y, 0.0, std::max(0.0, logical.height / double(PANGO_SCALE) - m_rect.height()));
    }

    Painter::Saved saved(painter);
    // A little room above and below so ascenders and the caret are not cut.
    painter.clip_rect({ m_rect.x0 - 2, m_rect.y0 - 3, m_rect.x1 + 2, m_rect.y1 + 3 });
    // Must come after the scrolling above, since the origin depends on both scroll offsets.
    Point origin = text_origin();
    cairo_t* cr = painter.native();

    if (m_text.empty() && m_compose.empty()) {
        if (!m_placeholder.empty()) {
            std::string shown = text.ellipsize(m_placeholder, m_size, FontWeight::Normal, m_rect.width());
            double y = origin.y;
            if (m_mode == LineMode::Single)
                y = m_rect.y0 + (m_rect.height() - text.line_height(m_size)) / 2;
            text.draw_text(painter, shown, { m_rect.x0, y }, m_size, colors.text_secondary.with_alpha(0.8f));
        }
    } else {
        // Selection highlight behind the glyphs.
        if (m_cursor != m_anchor && m_compose.empty()) {
            Color highlight = colors.accent.with_alpha(colors.scheme == ColorScheme::Dark ? 0.38f : 0.24f);
            int range[2] = { static_cast<int>(selection_start()), static_cast<int>(selection_end()) };
            cairo_region_t* region = nullptr;
            PangoLayoutIter* iter = pango_layout_get_iter(layout);
            do {
                PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
                int a = std::max(range[0], line->start_index);
                int b = std::min(range[1], line->start_index + line->length);
                // True when the selection runs on past this line. In "ab\ncd" with 1 to 4
                // selected, the first line covers 0 to 2 and gets a tail for its break; the second
                // covers 3 to 5 and gets none.
                bool selects_break = range[1] > line->start_index + line->length
                    && range[0] <= line->start_index + line->length;
                // In a do-while loop `continue` jumps to the condition, so the iterator still
                // moves to the next line.
                if (a > b || (a == b && !selects_break))
                    continue;
                PangoRectangle line_rect;
                pango_layout_iter_get_line_extents(iter, nullptr, &line_rect);
                int* xs = nullptr;
                int n = 0;
                // Mixed text directions can split one byte range into several x ranges. The array
                // holds pairs of left and right edges and has to be freed here.
                pango_layout_line_get_x_ranges(line, a, b, &xs, &n);
                for (int i = 0; i < n; ++i) {
                    double x0 = xs[2 * i] / double(PANGO_SCALE);
                    double x1 = xs[2 * i + 1] / double(PANGO_SCALE);
                    // The tail is 0.3 of the text size: 4.2 for size 14 at scale 1.
                    if (selects_break && i == n - 1)
                        x1 += m_size * text.text_scale() * 0.3;
                    painter.fill_rect({ origin.x + x0, origin.y + line_rect.y / double(PANGO_SCALE), origin.x + x1,
                                          origin.y + (line_rect.y + line_rect.height) / double(PANGO_SCALE) },
                        highlight);
                }
                // Where Pango gives no range, as can happen on an empty line, this bar alone shows
                // that the break is selected.
                if (n == 0 && selects_break) {
                    double x = line_rect.x / double(PANGO_SCALE) + line_rect.width / double(PANGO_SCALE);
                    painter.fill_rect({ origin.x + x, origin.y + line_rect.y / double(PANGO_SCALE),
                                          origin.x + x + m_size * text.text_scale() * 0.3,
                                          origin.y + (line_rect.y + line_rect.height) / double(PANGO_SCALE) },
                        highlight);
                }
                g_free(xs);
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
            (void)region;
        }
        Color ink = colors.text_primary;
        cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, ink.a);
        cairo_move_to(cr, origin.x, origin.y);
        pango_cairo_show_layout(cr, layout);
        // Clears the current point set for the text, so that no later shape starts from it.
        cairo_new_path(cr);

        // Composition text is underlined so the user sees it is not committed.
        if (!m_compose.empty()) {
            int* xs = nullptr;
            int n = 0;
            int line_no = 0;
            // ensure_layout inserted the composition at m_cursor, so in the layout it covers
            // m_cursor up to m_cursor plus its size.
            pango_layout_index_to_line_x(layout, static_cast<int>(m_cursor), 0, &line_no, nullptr);
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout, line_no);
            pango_layout_line_get_x_ranges(line, static_cast<int>(m_cursor),
                static_cast<int>(m_cursor + m_compose.size()), &xs, &n);
            PangoRectangle start_pos;
            pango_layout_get_cursor_pos(layout, static_cast<int>(m_cursor), &start_pos, nullptr);
            double underline_y = origin.y + (start_pos.y + start_pos.height) / double(PANGO_SCALE) - 1;
            for (int i = 0; i < n; ++i)
                painter.line({ origin.x + xs[2 * i] / double(PANGO_SCALE), underline_y },
                    { origin.x + xs[2 * i + 1] / double(PANGO_SCALE), underline_y }, 1.2, colors.accent);
            g_free(xs);
        }
    }

    if (has_focus()) {
        // The half pixel puts the stroke's centre in the middle of a pixel column: 10.3 becomes
        // 10.5.
        double x = std::round(origin.x + caret_x) + 0.5;
        double top = origin.y + caret_y;
        // In an empty Single input the caret is centred by its own height, not by the layout's.
        if (m_text.empty() && m_compose.empty() && m_mode == LineMode::Single)
            top = m_rect.y0 + (m_rect.height() - caret_h) / 2;
        painter.line({ x, top + 1 }, { x, top + caret_h - 1 }, std::max(1.5, text.text_scale() * 1.5), colors.accent);
    }
}

} // namespace ui
