#pragma once

// One node of the accessibility tree an application publishes for its
// custom-drawn window, and the actions assistive technology may ask for.

#include "src/platform/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Role codes understood by the framework's accessibility bridge.
namespace role {
constexpr std::uint8_t Unknown = 0;
constexpr std::uint8_t Window = 1;
constexpr std::uint8_t Group = 2;
constexpr std::uint8_t List = 3;
constexpr std::uint8_t Heading = 4;
constexpr std::uint8_t Menu = 5;
constexpr std::uint8_t Tab = 6;
constexpr std::uint8_t MenuItem = 7;
constexpr std::uint8_t TextInput = 8;
constexpr std::uint8_t ListItem = 9;
constexpr std::uint8_t Label = 10;
constexpr std::uint8_t Image = 11;
constexpr std::uint8_t Button = 17;
constexpr std::uint8_t ToggleButton = 18;
} // namespace role

struct AccessNode {
    std::string id;
    std::string label;
    std::string description;
    std::uint8_t role = role::Unknown;
    bool state = false; // selected / pressed / expanded, by role
    // Holds the keyboard focus (at most one node of a tree).
    bool focused = false;
    std::optional<Rect> bounds;
    // The current text of an element that takes text edits; none for others.
    std::optional<std::string> text;
    std::vector<AccessNode> children;

    static AccessNode with_children(std::string id, std::string label, std::uint8_t role,
        std::vector<AccessNode> children);

    // Depth-first search by id; null when absent. Valid while the tree lives.
    AccessNode const* find(std::string_view node_id) const;
    std::size_t node_count() const;
};

enum class SemanticActionKind {
    Press,        // activate, as a click would
    Focus,        // move keyboard focus here
    SetText,      // replace the whole text with `text`
    InsertText,   // insert `text` at the caret, replacing the selection
    SetSelection, // select bytes [start, end)
    SelectAll,
    DeleteBackward, // as Backspace
    Cut,
    Copy,
    Paste,
};

struct SemanticAction {
    SemanticActionKind kind = SemanticActionKind::Press;
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;

    bool is_text_edit() const { return kind != SemanticActionKind::Press && kind != SemanticActionKind::Focus; }
};

} // namespace ui
