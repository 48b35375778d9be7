#pragma once

// Where the call stage puts its tiles: a grid that keeps tiles close to a
// camera's shape when nobody presents, and a featured screen over a
// filmstrip when someone does.

#include "src/platform/ui/geometry.h"

#include <cstddef>
#include <vector>

namespace chat_ui {

// `count` tiles (at least one is laid out when count is 0) in `stage`;
// none when the stage has no area to speak of.
std::vector<ui::Rect> tile_grid(ui::Rect stage, std::size_t count);

struct PresenterLayout {
    ui::Rect featured;
    std::vector<ui::Rect> tiles; // the filmstrip under it
};

PresenterLayout presenter_layout(ui::Rect stage, std::size_t count);

} // namespace chat_ui
