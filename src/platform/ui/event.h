#pragma once

// Input as the framework delivers it to applications and widgets, free of any
// windowing library. Positions are in the window's drawing pixels; `scale` is
// the theme's scale factor at the time of the event.

#include "src/platform/ui/geometry.h"

#include <cstdint>
#include <string>

namespace ui {

enum class EventKind {
    PointerMove,
    PointerDown,
    PointerUp,
    PointerLeave,
    Wheel,
    KeyDown,
    KeyUp,
    TextInput, // committed text (typing, IME commit)
    Compose,   // IME pre-edit text that is not committed yet
    Resize,
    ScaleChanged,
    FileDrop, // a file dropped on the window; its path in `text`
};

enum class PointerButton {
    None,
    Primary,
    Secondary,
    Middle,
};

enum class WheelUnit {
    Lines,
    Pixels,
};

enum class Key {
    Unknown,
    Character, // a printable key; see Event::character
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Space,
    Menu, // the context-menu key
    F10,  // with Shift, the other way desktops open a context menu
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;

    bool none() const { return !shift && !ctrl && !alt && !super; }
};

struct Event {
    EventKind kind = EventKind::PointerMove;
    Point position;
    PointerButton button = PointerButton::None;
    int clicks = 1; // 2 for a double click
    double wheel_dx = 0;
    double wheel_dy = 0; // positive = away from the newest content (up)
    WheelUnit wheel_unit = WheelUnit::Lines;
    Key key = Key::Unknown;
    char32_t character = 0; // lower-case code point for Key::Character
    Modifiers modifiers;
    std::string text;       // TextInput and Compose
    int compose_cursor = 0; // byte offset of the caret inside Compose text
    Size size;              // Resize: new drawing size
    double scale = 1.0;

    static Event pointer(EventKind kind, Point position, PointerButton button = PointerButton::None, double scale = 1.0)
    {
        Event e;
        e.kind = kind;
        e.position = position;
        e.button = button;
        e.scale = scale;
        return e;
    }
    static Event key_down(Key key, Modifiers modifiers = {}, char32_t character = 0)
    {
        Event e;
        e.kind = EventKind::KeyDown;
        e.key = key;
        e.modifiers = modifiers;
        e.character = character;
        return e;
    }
    static Event text_input(std::string text)
    {
        Event e;
        e.kind = EventKind::TextInput;
        e.text = std::move(text);
        return e;
    }
    static Event file_drop(std::string path)
    {
        Event e;
        e.kind = EventKind::FileDrop;
        e.text = std::move(path);
        return e;
    }
    static Event compose(std::string text, int cursor)
    {
        Event e;
        e.kind = EventKind::Compose;
        e.text = std::move(text);
        e.compose_cursor = cursor;
        return e;
    }
};

} // namespace ui
