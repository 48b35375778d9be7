/*
 * Works out the window's layout modes, animates the flaps and places the columns and the composer.
 * Each frame, `feed_mode` should run before `step`, so that a mode change has dropped the user's
 * choice before the target is chosen.
 */
#include "src/ui/layout_modes.h"

#include <algorithm>
#include <cmath>

namespace chat_ui {

std::optional<Modes> modes_for(double width, double scale)
{
    // A scale below 1 counts as 1. A width of 1500 at scale 2 gives 750, both narrow and compact;
    // 800 at scale 1 is compact only.
    double mode_width = width / std::max(scale, 1.0);
    if (mode_width < 1.0)
        return std::nullopt;
    return Modes { mode_width < narrow_width, mode_width < compact_width };
}

void FlapState::feed_mode(bool mode_flag)
{
    if (last_mode == mode_flag)
        return;
    bool first = !last_mode.has_value();
    last_mode = mode_flag;
    if (first) {
        value = is_open(mode_flag) ? 1.0 : 0.0;
        return;
    }
    // `value` is left alone, so the flap slides to its new default instead of jumping.
    override_open.reset();
}

double flap_value_after(double value, double target, double dt)
{
    dt = std::clamp(dt, 0.0, 0.1);
    // The share covered depends on elapsed time, not on frame count: about 21% of the gap in 1/60
    // s, and at most about 75% after a long pause.
    return value + (1.0 - std::exp(-14.0 * dt)) * (target - value);
}

Motion FlapState::step(bool mode_flag, ui::Instant now)
{
    double dt = last_step ? std::chrono::duration<double>(now - *last_step).count() : 0.0;
    last_step = now;
    double target = is_open(mode_flag) ? 1.0 : 0.0;
    value = flap_value_after(value, target, dt);
    // Exponential easing only approaches its target, so the last bit is snapped to let the motion
    // end.
    if (std::abs(value - target) < 0.001) {
        value = target;
        return Motion::Settled;
    }
    return Motion::Moving;
}

double ease_out_cubic(double v)
{
    double t = 1.0 - std::clamp(v, 0.0, 1.0);
    return 1.0 - t * t * t;
}

double Columns::left_flap_x() const
{
    if (!modes.narrow)
        return content.x0;
    return content.x0 - left_flap_width * (1.0 - left_value);
}

double Columns::conversation_left() const
{
    return !modes.narrow && left_open ? content.x0 + left_flap_width : content.x0;
}

double Columns::conversation_right() const
{
    return !modes.compact && right_open ? content.x1 - right_flap_width : content.x1;
}

ui::Rect Columns::right_flap_rect() const
{
    if (!modes.compact)
        return { content.x1 - right_flap_width, content.y0, content.x1, content.y1 };
    if (thread_open)
        return content;
    double x = content.x1 - right_flap_width * right_value;
    return { x, content.y0, x + right_flap_width, content.y1 };
}

double Columns::header_padding() const
{
    return left_open && !modes.narrow ? 18 : 54;
}

double composer_text_width(double left, double right)
{
    return std::max(right - left - 48, 40.0);
}

ui::Rect composer_rect(double left, double right, double bottom, double scale, double draft_height)
{
    double base = 76 * scale;
    // The base height already has room for one draft line of 19. At scale 1 a draft of 57 gives 76
    // + 38 = 114, and growth stops at 200.
    double height = std::clamp(base + std::max(draft_height - 19 * scale, 0.0), base, std::max(base, 200 * scale));
    return { left + 14, bottom - height - 12, right - 14, bottom - 12 };
}

} // namespace chat_ui
