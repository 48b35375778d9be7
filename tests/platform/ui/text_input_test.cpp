/*
 * Drives TextInput the way a window would, with key, text, compose and pointer events, and also
 * through its direct setters and accessibility actions. After each sequence the tests read back
 * the text, the caret, the selection and the flags that are cleared by taking them. Caret
 * positions are byte offsets into UTF-8 text. Keyboard events need focus first, and the tests that
 * depend on where characters lie on screen lay the input out and draw it before sending events.
 */
#include "src/platform/ui/clipboard.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

// Stands for text that has already been through the keyboard layout or input method, as opposed to
// the key presses built below.
Event type(std::string text)
{
    return Event::text_input(std::move(text));
}
Event key(Key k, Modifiers m = {})
{
    return Event::key_down(k, m);
}
Event shift(Key k)
{
    return Event::key_down(k, { .shift = true });
}
Event ctrl(Key k)
{
    return Event::key_down(k, { .ctrl = true });
}
// For shortcuts such as ctrl('a'). The letter travels as a code point beside Key::Character; the
// argument type picks between this and the overload for named keys.
Event ctrl(char c)
{
    return Event::key_down(Key::Character, { .ctrl = true }, static_cast<char32_t>(c));
}
Event ctrl_shift(Key k)
{
    return Event::key_down(k, { .shift = true, .ctrl = true });
}

// One row of the editing table: a starting text and caret, the events to send, and the state
// expected afterwards. Both caret fields count bytes, so a caret behind 🙂 is four further on than
// one before it.
struct EditCase {
    char const* name;
    LineMode mode;
    std::string initial;
    std::size_t initial_cursor;
    std::vector<Event> events;
    std::string text;
    std::size_t cursor;
    // Empty means that no selection may be left over.
    std::string selected;
    bool submitted = false;
};

TEST(TextInput, KeySequencesProduceTextAndCaret)
{
    // In the multi-byte row the text takes 1 + 2 + 4 + 1 = 8 bytes, so two steps left go from 8 to
    // 7 to 3. Ctrl with Right or Delete passes the gap and stops at the end of the next word: from
    // 5 in "hello big world" it removes " big". A shifted move leaves the anchor and carries the
    // caret, so Shift+Home from 4 ends at 0 with "abcd" selected. The last row splits its string
    // because \x01 followed by b would be read as one escape.
    std::vector<EditCase> cases = {
        { "typing appends", LineMode::Single, "", 0, { type("hel"), type("lo") }, "hello", 5, "" },
        { "insert in the middle", LineMode::Single, "held", 3, { type("l") }, "helld", 4, "" },
        { "left right by character", LineMode::Single, "abc", 3, { key(Key::Left), key(Key::Left), key(Key::Right) },
            "abc", 2, "" },
        { "left stops at start", LineMode::Single, "ab", 1, { key(Key::Left), key(Key::Left) }, "ab", 0, "" },
        { "multi-byte characters move whole", LineMode::Single, "añ🙂b", 8, { key(Key::Left), key(Key::Left) },
            "añ🙂b", 3, "" },
        { "backspace deletes a whole character", LineMode::Single, "a🙂", 5, { key(Key::Backspace) }, "a", 1, "" },
        { "delete forward", LineMode::Single, "abc", 0, { key(Key::Delete) }, "bc", 0, "" },
        { "backspace at start does nothing", LineMode::Single, "abc", 0, { key(Key::Backspace) }, "abc", 0, "" },
        { "word moves", LineMode::Single, "hello big world", 15, { ctrl(Key::Left), ctrl(Key::Left) },
            "hello big world", 6, "" },
        { "word move right skips punctuation", LineMode::Single, "one, two", 0, { ctrl(Key::Right), ctrl(Key::Right) },
            "one, two", 8, "" },
        { "ctrl backspace deletes a word", LineMode::Single, "hello big world", 15, { ctrl(Key::Backspace) },
            "hello big ", 10, "" },
        { "ctrl delete deletes the next word", LineMode::Single, "hello big world", 5, { ctrl(Key::Delete) },
            "hello world", 5, "" },
        { "home and end", LineMode::Single, "abc", 1, { key(Key::End), type("!"), key(Key::Home), type("¡") }, "¡abc!",
            2, "" },
        { "shift extends selection", LineMode::Single, "abcdef", 1, { shift(Key::Right), shift(Key::Right) }, "abcdef",
            3, "bc" },
        { "typing replaces selection", LineMode::Single, "abcdef", 1,
            { shift(Key::Right), shift(Key::Right), type("X") }, "aXdef", 2, "" },
        { "shift home selects to start", LineMode::Single, "abcdef", 4, { shift(Key::Home) }, "abcdef", 0, "abcd" },
        { "ctrl shift left selects a word", LineMode::Single, "hello world", 11, { ctrl_shift(Key::Left) },
            "hello world", 6, "world" },
        { "left collapses a selection to its start", LineMode::Single, "abcdef", 1,
            { shift(Key::Right), shift(Key::Right), key(Key::Left) }, "abcdef", 1, "" },
        { "select all and delete", LineMode::Single, "abc", 1, { ctrl('a'), key(Key::Backspace) }, "", 0, "" },
        { "enter submits a single line", LineMode::Single, "hi", 2, { key(Key::Enter) }, "hi", 2, "", true },
        { "enter submits without newline", LineMode::Multi, "hi", 2, { key(Key::Enter) }, "hi", 2, "", true },
        { "shift enter inserts a line break", LineMode::Multi, "hi", 2, { shift(Key::Enter), type("there") },
            "hi\nthere", 8, "" },
        { "home and end act on the line", LineMode::Multi, "one\ntwo", 7, { key(Key::Home), type(">") }, "one\n>two", 5,
            "" },
        { "ctrl end goes to the end of the text", LineMode::Multi, "one\ntwo", 0, { ctrl(Key::End) }, "one\ntwo", 7,
            "" },
        { "typed line breaks become spaces in a single line", LineMode::Single, "", 0, { type("a\nb\tc") }, "a b c", 5,
            "" },
        { "control characters are dropped", LineMode::Multi, "", 0, { type(std::string("a\x01") + "b\r\nc") }, "ab\nc",
            4, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: set_cursor_pos clamps to the current text, so the text goes in first,
        // and without focus the events would be ignored.
        TextInput input = TextInput::local(c.mode);
        input.set_text(c.initial);
        input.set_cursor_pos(c.initial_cursor);
        input.set_focus(Focus::Focused);
        for (auto const& e : c.events)
            input.handle_event(e);
        EXPECT_EQ(input.text(), c.text);
        EXPECT_EQ(input.cursor_pos(), c.cursor);
        EXPECT_EQ(input.selected_text(), c.selected);
        // Checked in the rows that do not submit as well, so that a stray submission from ordinary
        // editing shows up.
        EXPECT_EQ(input.take_submitted(), c.submitted);
    }
}

TEST(TextInput, ClipboardCutCopyPaste)
{
    // The clipboard is shared beyond this input, so it starts from a known value.
    clipboard::set_text("");
    TextInput input = TextInput::local(LineMode::Multi);
    input.set_focus(Focus::Focused);
    input.handle_event(type("hello world"));
    // Selects back from 11 to 6, which is "world".
    input.handle_event(ctrl_shift(Key::Left));
    input.handle_event(ctrl('c'));
    EXPECT_EQ(clipboard::text(), "world");
    // End drops the selection. Otherwise the space typed next would replace "world" instead of
    // following it.
    input.handle_event(key(Key::End));
    input.handle_event(type(" "));
    input.handle_event(ctrl('v'));
    EXPECT_EQ(input.text(), "hello world world");
    input.handle_event(ctrl('a'));
    input.handle_event(ctrl('x'));
    EXPECT_EQ(input.text(), "");
    EXPECT_EQ(clipboard::text(), "hello world world");
    // Copy without a selection leaves the clipboard alone.
    input.handle_event(ctrl('c'));
    EXPECT_EQ(clipboard::text(), "hello world world");
}

TEST(TextInput, UnfocusedInputIgnoresKeysAndDirtyIsTakenOnce)
{
    TextInput input = TextInput::local(LineMode::Single);
    // The return value tells whether the input used the event; false leaves it for others.
    EXPECT_FALSE(input.handle_event(type("x")));
    EXPECT_EQ(input.text(), "");
    input.set_text("draft");
    // Changes made by set_text count as dirty, and taking the flag clears it.
    EXPECT_TRUE(input.take_dirty());
    EXPECT_FALSE(input.take_dirty());
    input.set_text("draft"); // unchanged: not dirty
    EXPECT_FALSE(input.take_dirty());
    // set_text left the caret at 0, where it stood in the empty text, so it is moved behind
    // "draft" before inserting. Neither call needs focus.
    input.set_cursor_pos(5);
    input.insert_at_cursor("!");
    EXPECT_EQ(input.text(), "draft!");
    EXPECT_TRUE(input.take_dirty());
    // set_text keeps the caret, clamped to the new text.
    input.set_cursor_pos(6);
    input.set_text("ab");
    EXPECT_EQ(input.cursor_pos(), 2u);
    // A position past the end is clamped to the text size, here 2, rather than refused.
    input.set_cursor_pos(1000);
    EXPECT_EQ(input.cursor_pos(), 2u);
}

TEST(TextInput, ComposeTextIsHeldUntilCommitted)
{
    TextInput input = TextInput::local(LineMode::Single);
    input.set_focus(Focus::Focused);
    input.handle_event(type("ab"));
    // か takes three bytes in UTF-8. Pending text is kept apart from text() and reaches it when
    // committed.
    input.handle_event(Event::compose("か", 3));
    EXPECT_EQ(input.text(), "ab");
    EXPECT_EQ(input.compose_text(), "か");
    // Keys go to the input method while composing.
    EXPECT_FALSE(input.handle_event(key(Key::Backspace)));
    // The commit arrives as ordinary text input. It goes in at the caret and clears the pending
    // text, so か is not doubled.
    input.handle_event(type("か"));
    EXPECT_EQ(input.text(), "abか");
    EXPECT_EQ(input.compose_text(), "");
}

TEST(TextInput, AccessibilityActionsEditTheText)
{
    TextInput input = TextInput::local(LineMode::Multi);
    // No focus is set here, so actions work without it. Unlike set_text, this action puts the
    // caret behind the new text.
    EXPECT_TRUE(input.perform_action({ SemanticActionKind::SetText, "hello" }));
    EXPECT_EQ(input.cursor_pos(), 5u);
    // The range is half open: bytes 1 and 2 of "hello" are "el".
    EXPECT_TRUE(input.perform_action({ SemanticActionKind::SetSelection, "", 1, 3 }));
    EXPECT_EQ(input.selected_text(), "el");
    EXPECT_TRUE(input.perform_action({ SemanticActionKind::InsertText, "EL" }));
    EXPECT_EQ(input.text(), "hELlo");
    // InsertText replaced the selection and left the caret at 3, behind "hEL", so this removes the
    // L.
    EXPECT_TRUE(input.perform_action({ SemanticActionKind::DeleteBackward }));
    EXPECT_EQ(input.text(), "hElo");
    EXPECT_FALSE(input.perform_action({ SemanticActionKind::Press }));
    EXPECT_FALSE(input.perform_action({ SemanticActionKind::Copy })); // nothing selected
}

TEST(TextInput, MouseClickPlacesCaretDragSelectsDoubleClickSelectsWord)
{
    TextRenderer text;
    Theme theme = Theme::dark();
    auto renderer = OffscreenRenderer::create(400, 60);
    ASSERT_TRUE(renderer);
    TextInput input = TextInput::local(LineMode::Single);
    input.set_text("hello brave world");
    input.apply_layout_external({ 10, 10, 390, 40 });
    // Of the calls here, draw is the one that hands the input a text renderer, so it runs before
    // the clicks that have to be matched to characters.
    ASSERT_TRUE((*renderer)->render([&](Painter& p) { input.draw(p, text, theme); }));

    // Measured at the size the input draws with. The box starts at x = 10, so 10 + hello is the
    // edge behind the fifth character, and one pixel more still lies nearest to it.
    double hello = text.measure("hello", 14).width;
    double hello_brave = text.measure("hello brave", 14).width;
    // A click left of the text is outside: nothing happens.
    EXPECT_FALSE(input.handle_event(Event::pointer(EventKind::PointerDown, { 5, 25 }, PointerButton::Primary)));
    EXPECT_FALSE(input.has_focus());

    ASSERT_TRUE(
        input.handle_event(Event::pointer(EventKind::PointerDown, { 10 + hello + 1, 25 }, PointerButton::Primary)));
    EXPECT_TRUE(input.has_focus());
    EXPECT_EQ(input.cursor_pos(), 5u);
    // The press set the anchor at 5; moving with the button held carries the caret to 11, which
    // selects " brave".
    input.handle_event(Event::pointer(EventKind::PointerMove, { 10 + hello_brave + 1, 25 }));
    input.handle_event(Event::pointer(EventKind::PointerUp, { 10 + hello_brave + 1, 25 }, PointerButton::Primary));
    EXPECT_EQ(input.selected_text(), " brave");

    // Twenty pixels past "brave" is beyond the space and inside "world".
    Event twice = Event::pointer(EventKind::PointerDown, { 10 + hello_brave + 20, 25 }, PointerButton::Primary);
    twice.clicks = 2;
    input.handle_event(twice);
    EXPECT_EQ(input.selected_text(), "world");
}

TEST(TextInput, UpAndDownMoveBetweenWrappedLines)
{
    TextRenderer text;
    Theme theme = Theme::dark();
    auto renderer = OffscreenRenderer::create(200, 200);
    ASSERT_TRUE(renderer);
    TextInput input = TextInput::local(LineMode::Multi);
    // The lines start at bytes 0, 11 and 23, and all begin with "first", so an equal column is
    // also an equal x.
    input.set_text("first line\nfirst again\nfirst");
    input.set_cursor_pos(3);
    input.set_focus(Focus::Focused);
    input.apply_layout_external({ 0, 0, 200, 200 });
    ASSERT_TRUE((*renderer)->render([&](Painter& p) { input.draw(p, text, theme); }));
    input.handle_event(key(Key::Down));
    EXPECT_EQ(input.cursor_pos(), 11u + 3u);
    input.handle_event(key(Key::Down));
    EXPECT_EQ(input.cursor_pos(), 23u + 3u); // same prefix, same x
    // There is no line below the last one, so Down goes to the end of the text. In the same way
    // the third Up, pressed on the first line, goes to 0.
    input.handle_event(key(Key::Down));
    EXPECT_EQ(input.cursor_pos(), input.text().size());
    input.handle_event(key(Key::Up));
    input.handle_event(key(Key::Up));
    input.handle_event(key(Key::Up));
    EXPECT_EQ(input.cursor_pos(), 0u);
}

} // namespace
} // namespace ui
