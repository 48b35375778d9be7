#include "src/platform/ui/floating_placement.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ui {

namespace {

// Past half outside the window the panel reads as taken out of it; it comes
// back only once it is mostly over the content again.
constexpr double detach_below_inside = 0.5;
constexpr double return_at_inside = 0.75;
// A desktop surface far larger or smaller than the panel still shrinks or
// grows into it, but not from a speck or from beyond the screen.
constexpr double min_handoff_scale = 0.25;
constexpr double max_handoff_scale = 4;

double area(Rect r)
{
    return r.is_empty() ? 0 : r.width() * r.height();
}

// How much of `r` lies within `by`, 0..1; a rectangle without area is
// nowhere.
double share_inside(Rect r, Rect by)
{
    double a = area(r);
    return a > 0 ? area(r.intersected(by)) / a : 0;
}

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool usable(Rect r)
{
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1) && !r.is_empty();
}

// Exact at both ends, so a finished hand-off is the identity.
double mix(double a, double b, double t)
{
    return a * (1 - t) + b * t;
}

} // namespace

void FloatingPlacement::set_layout(Rect window, Rect content, Size panel)
{
    m_window = window;
    m_content = content;
    m_panel = { std::max(panel.width, 0.0), std::max(panel.height, 0.0) };
}

void FloatingPlacement::set_attached_chrome(AttachedChrome chrome)
{
    chrome.margin = std::max(chrome.margin, 0.0);
    m_chrome = chrome;
}

Rect FloatingPlacement::rect() const
{
    if (m_drag && m_drag->moved)
        return m_drag->rect;
    if (m_mode == FloatingMode::Detached)
        return m_desktop;
    return slot();
}

Rect FloatingPlacement::clamped(Point top_left) const
{
    auto axis = [](double v, double lo, double hi) { return hi < lo ? lo : std::clamp(v, lo, hi); };
    double m = m_chrome.margin;
    double x = axis(top_left.x, m_content.x0 + m, m_content.x1 - m - m_panel.width);
    double y = axis(top_left.y, m_content.y0 + m, m_content.y1 - m - m_panel.height);
    return Rect::from_xywh(x, y, m_panel.width, m_panel.height);
}

Rect FloatingPlacement::slot() const
{
    Anchor a = m_anchor.value_or(Anchor { true, true, m_chrome.margin, m_chrome.margin });
    double x = a.right ? m_content.x1 - a.dx - m_panel.width : m_content.x0 + a.dx;
    double y = a.bottom ? m_content.y1 - a.dy - m_panel.height : m_content.y0 + a.dy;
    return clamped({ x, y });
}

Rect FloatingPlacement::dragged(Drag const& drag, Point p) const
{
    return drag.start_rect.translated(p.x - drag.start.x, p.y - drag.start.y);
}

void FloatingPlacement::begin_drag(Point p)
{
    Rect r = rect();
    m_drag = Drag { p, r, r, false };
}

bool FloatingPlacement::update_drag(Point p)
{
    if (!m_drag)
        return false;
    Drag& d = *m_drag;
    if (!d.moved && distance(p, d.start) < drag_threshold)
        return false;
    d.moved = true;
    d.rect = dragged(d, p);

    if (m_mode == FloatingMode::Detached) {
        m_desktop = d.rect;
        if (share_inside(d.rect, m_content) >= return_at_inside)
            come_back_in(p);
        return false;
    }
    if (!m_window.is_empty() && share_inside(d.rect, m_window) < detach_below_inside) {
        m_mode = FloatingMode::Detached;
        m_desktop = d.rect;
        m_handoff = false;
        return true;
    }
    return false;
}

void FloatingPlacement::come_back_in(Point p)
{
    Drag& d = *m_drag;
    Rect from = d.rect;
    // The surface may have been resized on the desktop: the panel takes its
    // own size again, keeping the grabbed spot under the pointer.
    double fx = from.width() > 0 ? (p.x - from.x0) / from.width() : 0;
    double fy = from.height() > 0 ? (p.y - from.y0) / from.height() : 0;
    d.rect = Rect::from_xywh(p.x - fx * m_panel.width, p.y - fy * m_panel.height, m_panel.width, m_panel.height);
    d.start = p;
    d.start_rect = d.rect;
    m_mode = FloatingMode::Returning;
    start_handoff(from, d.rect);
}

void FloatingPlacement::end_drag(Point p)
{
    if (!m_drag)
        return;
    Drag d = *m_drag;
    m_drag.reset();
    // A release far from the press counts even when no move came between.
    if (!d.moved && distance(p, d.start) < drag_threshold)
        return;
    Rect r = dragged(d, p);
    if (m_mode == FloatingMode::Detached) {
        m_desktop = r;
        return;
    }
    // Held at the nearest corner, so growing the window keeps the panel
    // where the user put it relative to that corner.
    Rect placed = clamped({ r.x0, r.y0 });
    Anchor a;
    a.right = placed.center().x > m_content.center().x;
    a.bottom = placed.center().y > m_content.center().y;
    a.dx = a.right ? m_content.x1 - placed.x1 : placed.x0 - m_content.x0;
    a.dy = a.bottom ? m_content.y1 - placed.y1 : placed.y0 - m_content.y0;
    m_anchor = a;
}

void FloatingPlacement::place_desktop(Rect rect)
{
    if (m_drag) {
        // Keep the drag's motion so far, applied to the new rectangle.
        Drag& d = *m_drag;
        double dx = d.rect.x0 - d.start_rect.x0;
        double dy = d.rect.y0 - d.start_rect.y0;
        d.rect = rect;
        d.start_rect = rect.translated(-dx, -dy);
    }
    m_desktop = rect;
}

void FloatingPlacement::detach_to_desktop(Rect rect)
{
    if (!usable(rect))
        return;
    m_mode = FloatingMode::Detached;
    m_handoff = false;
    place_desktop(rect);
}

void FloatingPlacement::set_desktop_rect(Rect rect)
{
    if (m_mode == FloatingMode::Detached && usable(rect))
        place_desktop(rect);
}

void FloatingPlacement::reattach_to_app()
{
    if (m_mode != FloatingMode::Detached)
        return;
    // The pointer no longer holds the panel where it is going.
    m_drag.reset();
    m_mode = FloatingMode::Returning;
    start_handoff(m_desktop, slot());
}

void FloatingPlacement::confirm_app_adoption()
{
    if (m_mode == FloatingMode::Detached) {
        m_drag.reset();
        start_handoff(m_desktop, slot());
    }
    m_mode = FloatingMode::Attached;
}

void FloatingPlacement::start_handoff(Rect from, Rect to)
{
    // Kept relative to the panel's place, so a panel the pointer still holds
    // stays under it while the hand-off plays.
    m_handoff = true;
    Point c0 = from.center();
    Point c1 = to.center();
    m_handoff_offset = { c0.x - c1.x, c0.y - c1.y };
    // Uniform, so the panel keeps its shape: it starts as large as fits in
    // the desktop surface's rectangle, centred on it.
    m_handoff_scale = 1;
    if (!from.is_empty() && !to.is_empty())
        m_handoff_scale = std::clamp(std::min(from.width() / to.width(), from.height() / to.height()),
            min_handoff_scale, max_handoff_scale);
    m_handoff_value.snap_to(0);
    m_handoff_start.reset();
}

std::optional<double> FloatingPlacement::handoff_value(Instant now) const
{
    if (!m_handoff)
        return std::nullopt;
    if (!m_handoff_start) {
        m_handoff_start = now;
        m_handoff_value.set_target(1, now);
    }
    Instant at = now;
    if (m_pinned_ms) {
        auto offset = std::chrono::duration<double, std::milli>(*m_pinned_ms);
        at = *m_handoff_start + std::chrono::duration_cast<Duration>(offset);
    }
    return m_handoff_value.value(at);
}

bool FloatingPlacement::is_handoff_animating(Instant now) const
{
    if (!handoff_value(now) || m_pinned_ms)
        return false;
    return m_handoff_value.is_animating(now);
}

void FloatingPlacement::pin_handoff_for_visual_review(double milliseconds)
{
    m_pinned_ms = std::max(milliseconds, 0.0);
}

PresentationTransform FloatingPlacement::presentation_transform(Instant now) const
{
    if (m_mode == FloatingMode::Detached)
        return {};
    double shadow = m_chrome.shadow ? 1 : 0;
    auto t = handoff_value(now);
    if (!t || *t >= 1)
        return { 1, 0, 0, shadow };
    Point c = rect().center();
    double s = mix(m_handoff_scale, 1, *t);
    double ox = mix(m_handoff_offset.x, 0, *t);
    double oy = mix(m_handoff_offset.y, 0, *t);
    // Scaled about the panel's centre, which is carried from the desktop
    // surface's centre to its own.
    return { s, c.x + ox - c.x * s, c.y + oy - c.y * s, shadow * *t };
}

} // namespace ui
