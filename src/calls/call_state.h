#pragma once

// This replica's side of a call: which voice channel it is in and its
// toggles. Never stored in the document: what others see of it is published
// through call actions.

#include <string>

namespace calls {

struct CallState {
    std::string channel; // the call's voice channel; stale after leaving
    bool in_call = false;
    bool expanded = false; // the stage fills the conversation; else the floating window
    bool participants_open = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false; // camera off
    bool sharing = false;

    bool operator==(CallState const&) const = default;
};

} // namespace calls
