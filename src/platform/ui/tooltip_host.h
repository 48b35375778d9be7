#pragma once

// Hover tooltips: the application reports, on every pointer move, which
// anchor and text the pointer rests on; the host shows the tooltip after a
// delay and draws it last, above everything.

#include "src/platform/ui/geometry.h"
#include "src/platform/ui/instant.h"

#include <optional>
#include <string>

namespace ui {

class Painter;
class TextRenderer;
class Theme;

struct TooltipRequest {
    Rect anchor;
    std::string text;
    bool operator==(TooltipRequest const&) const = default;
};

class TooltipHost {
public:
    explicit TooltipHost(Duration delay = std::chrono::milliseconds(550));

    // Returns true when what should be on screen changed (a new frame is due).
    bool on_pointer(std::optional<TooltipRequest> request, Instant now);
    // Advances the delay; true when the tooltip just became visible.
    bool tick(Instant now);

    // A tooltip waits for its delay.
    bool is_pending() const { return m_request.has_value() && !m_shown; }
    bool is_shown() const { return m_shown; }
    std::optional<TooltipRequest> const& request() const { return m_request; }
    // Instant at which a pending tooltip appears.
    std::optional<Instant> due() const;

    // Draws the tooltip below its anchor (above it when there is no room),
    // kept inside `bounds`. Nothing while pending.
    void draw(Painter& painter, TextRenderer& text, Theme const& theme, Rect bounds) const;

private:
    Duration m_delay;
    std::optional<TooltipRequest> m_request;
    Instant m_since {};
    bool m_shown = false;
};

} // namespace ui
