/*
 * Moves the list's offset in two stages: input changes it between frames, then settle_scroll
 * corrects it once the content height is known. Input may leave the offset out of range, because
 * settling clamps it and then derives from the result whether the view sticks to the newest
 * message. The content height saved there is the base for measuring the next frame's growth.
 */
#include "src/ui/scroll_model.h"

#include <algorithm>

namespace chat_ui {

void apply_wheel(ViewState& view, ui::Event const& wheel)
{
    double delta = wheel.wheel_unit == ui::WheelUnit::Lines ? wheel.wheel_dy * wheel_line_px : wheel.wheel_dy;
    view.scroll_from_bottom += delta;
    if (delta > 0)
        view.stick_to_latest = false;
}

void scroll_by(ViewState& view, double px)
{
    view.scroll_from_bottom = std::max(view.scroll_from_bottom + px, 0.0);
    if (px > 0)
        view.stick_to_latest = false;
}

void scroll_to_oldest(ViewState& view)
{
    // The next frame clamps this to the top of the content.
    view.scroll_from_bottom = 1e12;
    view.stick_to_latest = false;
}

void scroll_to_latest(ViewState& view)
{
    view.scroll_from_bottom = 0;
    view.stick_to_latest = true;
}

double settle_scroll(ViewState& view, double content_height, double viewport_height,
    std::optional<double> reveal_offset, std::optional<double> moved_below_anchor)
{
    // At offset 100, growth of 40 px below gives 140, so the same rows stay in view. A saved
    // height of 0 leaves nothing to compare with.
    if (!view.stick_to_latest && !view.reveal_pending) {
        if (moved_below_anchor)
            view.scroll_from_bottom += *moved_below_anchor;
        else if (view.last_content_height > 0)
            view.scroll_from_bottom += content_height - view.last_content_height;
    }
    if (view.reveal_pending && reveal_offset) {
        view.scroll_from_bottom = *reveal_offset;
    }
    view.reveal_pending = false;
    double max_offset = std::max(content_height - viewport_height, 0.0);
    view.scroll_from_bottom = std::clamp(view.scroll_from_bottom, 0.0, max_offset);
    view.stick_to_latest = view.scroll_from_bottom <= 0.5;
    view.last_content_height = content_height;
    return view.scroll_from_bottom;
}

} // namespace chat_ui
