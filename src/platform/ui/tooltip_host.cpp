/*
 * Turns pointer reports into one delayed tooltip and paints it. on_pointer() records the request
 * and the time it began, tick() makes it visible once the delay has passed, and due() tells the
 * caller when to tick next.
 */
#include "src/platform/ui/tooltip_host.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <algorithm>

namespace ui {

TooltipHost::TooltipHost(Duration delay)
    : m_delay(delay)
{
}

bool TooltipHost::on_pointer(std::optional<TooltipRequest> request, Instant now)
{
    // Empty text counts as no request, so it hides a visible tooltip.
    if (request && request->text.empty())
        request.reset();
    // Repeated reports of the same request must not restart the delay, so they only advance it.
    if (request == m_request)
        return tick(now);
    bool was_shown = m_shown;
    bool same_text = request && m_request && request->text == m_request->text;
    m_request = std::move(request);
    if (!m_request) {
        m_shown = false;
        return was_shown;
    }
    // Moving within one element keeps a visible tooltip visible.
    if (was_shown && same_text)
        return true;
    m_shown = false;
    m_since = now;
    return was_shown;
}

bool TooltipHost::tick(Instant now)
{
    if (!m_request || m_shown)
        return false;
    // An exact match counts as elapsed, so a tick at the instant due() returns shows the tooltip.
    if (now - m_since < m_delay)
        return false;
    m_shown = true;
    return true;
}

std::optional<Instant> TooltipHost::due() const
{
    if (!is_pending())
        return std::nullopt;
    return m_since + m_delay;
}

void TooltipHost::draw(Painter& painter, TextRenderer& text, Theme const& theme, Rect bounds) const
{
    if (!m_shown || !m_request)
        return;
    constexpr double size = 12;
    double pad_x = 10;
    double pad_y = 6;
    // Leaves room for the padding and an 8 px margin per side: bounds 300 wide give 264.
    double max_text = std::max(40.0, std::min(360.0, bounds.width() - 2 * pad_x - 16));
    std::string shown = text.ellipsize(m_request->text, size, FontWeight::Medium, max_text);
    Size s = text.measure_weighted(shown, size, FontWeight::Medium);
    double w = s.width + 2 * pad_x;
    double h = s.height + 2 * pad_y;
    Rect anchor = m_request->anchor;
    // std::clamp needs its lower limit not to exceed the upper; the inner max ensures that when
    // the box is too wide, and it then sits at the left margin.
    double x = std::clamp(anchor.center().x - w / 2, bounds.x0 + 8, std::max(bounds.x0 + 8, bounds.x1 - 8 - w));
    double y = anchor.y1 + 6;
    if (y + h > bounds.y1 - 8)
        y = anchor.y0 - 6 - h;
    y = std::max(y, bounds.y0 + 8);
    Rect box = Rect::from_xywh(x, y, w, h);
    Color fill = theme.colors.scheme == ColorScheme::Dark ? Color::rgb(0x2c2d36) : Color::rgb(0x23252e);
    surface::card(painter, box, 7, fill, theme, surface::Elevation::Raised);
    text.draw_text_weighted(painter, shown, { x + pad_x, y + pad_y }, size, FontWeight::Medium, Color::rgb(0xf3f4f8));
}

} // namespace ui
