#pragma once

// How a published node reads in ATK's terms: its role, its states and the
// action it offers. atk-bridge turns these into AT-SPI's on the bus.

#include "src/platform/a11y/published_tree.h"

#include <atk/atk.h>

#include <cstdint>

namespace a11y {

// A set of AtkStateType values, one bit each (ATK has fewer than 64).
using StateMask = std::uint64_t;

constexpr StateMask state_bit(AtkStateType state)
{
    return StateMask { 1 } << static_cast<unsigned>(state);
}

enum class WindowActivity {
    Active,   // the window has the keyboard
    Inactive, // another window has it
};

// A node that takes text is an entry whatever its role says: that is how
// clients know they can read and edit it.
AtkRole atk_role_for(std::uint8_t role, bool editable);
AtkRole atk_role_for(PublishedNode const& node);

// The element can be activated and take the keyboard focus.
bool is_interactive(PublishedNode const& node);

StateMask states_for(PublishedNode const& node, WindowActivity window);

// The one action of an interactive node ("click" for controls, "activate"
// for entries, as GTK names them); null for others.
char const* action_name_for(PublishedNode const& node);

} // namespace a11y
