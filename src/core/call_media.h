#pragma once

// What the call holds while it runs: the latest pictures of every camera
// and screen, and the local preview. Empty out of a call.

#include "src/ui/call_stage_view.h"

#include <cstdint>
#include <memory>

namespace core {

struct CallMedia {
    chat_ui::FrameTable camera_frames; // user id → latest decoded camera picture
    chat_ui::FrameTable screen_frames; // user id → latest decoded screen picture
    std::shared_ptr<ui::Image const> local_preview;
    std::uint64_t next_sequence = 0; // shared by every kind this replica sends

    void clear() { *this = CallMedia {}; }
};

} // namespace core
