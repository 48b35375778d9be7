#pragma once

// The window's two layout modes and the sliding flaps on either side of the
// conversation: the navigation (workspace rail and sidebar) on the left, the
// people or thread panel on the right.

#include "src/platform/ui/geometry.h"
#include "src/platform/ui/instant.h"

#include <optional>

namespace chat_ui {

inline constexpr double narrow_width = 760;
inline constexpr double compact_width = 1040;
inline constexpr double rail_width = 68;
inline constexpr double sidebar_width = 248;
inline constexpr double left_flap_width = rail_width + sidebar_width;
inline constexpr double right_flap_width = 360;

struct Modes {
    bool narrow = false;  // navigation becomes a drawer
    bool compact = false; // side panel becomes an overlay
    bool operator==(Modes const&) const = default;
};

// The modes of a window `width` drawing units wide at `scale`; nothing while
// there is no real window yet (mode width below 1).
std::optional<Modes> modes_for(double width, double scale);

enum class Motion {
    Settled,
    Moving,
};

struct FlapState {
    std::optional<ui::Instant> last_step;
    double value = 0; // 0 closed … 1 open
    bool default_open = true;
    std::optional<bool> override_open; // the user's choice, until a mode change
    std::optional<bool> last_mode;

    // `mode_flag` is narrow for the left flap, compact for the right one.
    bool is_open(bool mode_flag) const { return override_open.value_or(default_open && !mode_flag); }
    // Feeds this frame's mode flag: the first frame snaps, a change forgets
    // the user's choice.
    void feed_mode(bool mode_flag);
    // Moves `value` towards open or closed, exponentially with time.
    Motion step(bool mode_flag, ui::Instant now);
};

// One easing step over `dt` seconds (capped at 0.1).
double flap_value_after(double value, double target, double dt);
double ease_out_cubic(double v);

// Horizontal geometry of the three columns.
struct Columns {
    ui::Rect content;
    Modes modes;
    double left_value = 0; // eased
    double right_value = 0;
    bool left_open = true;
    bool right_open = false;
    bool thread_open = false;

    double left_flap_x() const;
    double conversation_left() const;
    double conversation_right() const;
    ui::Rect right_flap_rect() const;
    double header_padding() const;
};

// The composer's rectangle under the message list; `draft_height` is the
// main draft measured at 15 px in the width given by `composer_text_width`.
ui::Rect composer_rect(double left, double right, double bottom, double scale, double draft_height);
double composer_text_width(double left, double right);

} // namespace chat_ui
