#pragma once

// Where a floating window (the call's compact panel) is, and how it moves
// between the application window and a desktop surface of its own.
//
// How the application uses it:
// - After every layout: set_layout (the window, the content area the panel
//   may sit in, the panel's size) and set_attached_chrome. While the panel
//   is in the application it is drawn at rect() through
//   presentation_transform(now).
// - A press on the panel's drag grip calls begin_drag, every move
//   update_drag, the release end_drag. When update_drag returns true the
//   panel has just left the application: build a
//   floating_surface::DetachRequest with rect() and hand it to the framework.
// - Events about that surface: Reattach → reattach_to_app; Adopted →
//   confirm_app_adoption; Moved and Resized → floating_surface::protocol_rect,
//   then set_desktop_rect. Closed is the application's to decide; bringing
//   the panel back is reattach_to_app as well.
// - The application needs frames while drag_active() or
//   is_handoff_animating(now).
//
// Every point and rectangle is in the application window's coordinates, the
// desktop surface's included, so one drag can carry the panel out and back.

#include "src/platform/ui/geometry.h"
#include "src/platform/ui/instant.h"
#include "src/platform/ui/transition.h"

#include <optional>

namespace ui {

enum class FloatingMode {
    Attached,  // drawn inside the application
    Detached,  // lives in a desktop surface
    Returning, // drawn inside the application again, but the desktop surface
               // has not let go yet (confirm_app_adoption ends this)
};

// How the attached panel sits over the application.
struct AttachedChrome {
    bool shadow = true; // the panel casts a shadow over the application
    double margin = 12; // kept free between the panel and the content's edges
};

// How to draw the panel this frame: drawn at rect(), every point p lands at
// p × scale + (dx, dy) (translate by (dx, dy), then scale).
struct PresentationTransform {
    double scale = 1;
    double dx = 0;
    double dy = 0;
    double shadow_opacity = 0; // 0..1, for the attached panel's shadow

    Point apply(Point p) const { return { p.x * scale + dx, p.y * scale + dy }; }
    Rect apply(Rect r) const
    {
        Point a = apply(Point { r.x0, r.y0 });
        Point b = apply(Point { r.x1, r.y1 });
        return { a.x, a.y, b.x, b.y };
    }
};

class FloatingPlacement {
public:
    // How far the pointer must move from the press before it drags, so that
    // a click on the grip leaves the window where it is.
    static constexpr double drag_threshold = 4;
    // The hand-off back into the application. Long enough to follow the
    // panel flying home from wherever the desktop had it; the ease-out keeps
    // most of the motion in its first half.
    static constexpr double handoff_seconds = 1.0;

    // `content` is where the attached panel may sit; `window` is the whole
    // application window, which a drag must leave to detach.
    void set_layout(Rect window, Rect content, Size panel);
    void set_attached_chrome(AttachedChrome chrome);
    AttachedChrome const& attached_chrome() const { return m_chrome; }

    FloatingMode mode() const { return m_mode; }

    // While detached, the desktop surface's rectangle. Otherwise the panel's
    // place in the application: bottom-right of the content until the user
    // moves it, then where it was dropped, held at the nearest corner's
    // distance when the window is resized; always inside the content (less
    // the chrome's margin) except while a drag holds it. A panel larger than
    // the content keeps its top-left corner in view.
    Rect rect() const;

    // Dragging. A drag that has not moved drag_threshold yet changes
    // nothing. Past it the panel follows the pointer freely.
    //
    // In the application, update_drag detaches the panel when more than half
    // of it lies outside the window, and returns true on that move only.
    // A detached panel dragged so that at least three quarters of it lies
    // over the content comes back in (Returning), with the hand-off
    // animation; the gap between the two rules keeps a pointer resting near
    // the window's edge from flipping between them.
    //
    // end_drag places the panel: in the application it snaps inside the
    // content; detached it stays where it was let go. Only update_drag
    // detaches, so a release outside that no move reported snaps back too.
    void begin_drag(Point p);
    bool update_drag(Point p);
    void end_drag(Point p);
    bool drag_active() const { return m_drag.has_value(); }

    // The panel lives in a desktop surface at `rect` from now on. A drag in
    // progress carries on from there. An empty or non-finite rectangle is
    // ignored.
    void detach_to_desktop(Rect rect);
    // The desktop surface moved or changed size; ignored unless detached.
    void set_desktop_rect(Rect rect);
    // Brings a detached panel back to its place in the application (where
    // it was before it left), animating from the desktop surface's
    // rectangle. The panel is Returning until confirm_app_adoption.
    void reattach_to_app();
    // The desktop surface has let go: the panel is attached. When no return
    // was under way (the desktop gave the panel back by itself) the hand-off
    // starts here. A running hand-off carries on to its end.
    void confirm_app_adoption();

    // The hand-off's clock starts at the first of these two calls after it
    // began, so time spent before the next frame is not skipped. A detached
    // panel is drawn into its own surface: identity, and no shadow.
    PresentationTransform presentation_transform(Instant now) const;
    bool is_handoff_animating(Instant now) const;
    // Freezes every hand-off, current and later, `milliseconds` after its
    // start, so a staged picture shows the same moment on every run. A frozen
    // hand-off needs no frames.
    void pin_handoff_for_visual_review(double milliseconds);

private:
    struct Anchor {
        bool right = true;
        bool bottom = true;
        double dx = 0; // from the anchored vertical edge of the content
        double dy = 0; // from the anchored horizontal edge
    };
    struct Drag {
        Point start;
        Rect start_rect;
        Rect rect; // where the drag holds the panel once it moved
        bool moved = false;
    };

    Rect slot() const;
    Rect clamped(Point top_left) const;
    Rect dragged(Drag const& drag, Point p) const;
    void place_desktop(Rect rect);
    void come_back_in(Point p);
    void start_handoff(Rect from, Rect to);
    std::optional<double> handoff_value(Instant now) const;

    Rect m_window;
    Rect m_content;
    Size m_panel;
    AttachedChrome m_chrome;
    FloatingMode m_mode = FloatingMode::Attached;
    std::optional<Anchor> m_anchor; // none: the default corner
    Rect m_desktop;
    std::optional<Drag> m_drag;

    bool m_handoff = false;
    Point m_handoff_offset; // the desktop surface's centre from the panel's, at the start
    double m_handoff_scale = 1;
    std::optional<double> m_pinned_ms;
    // Started lazily by the const queries above.
    mutable Transition m_handoff_value { handoff_seconds };
    mutable std::optional<Instant> m_handoff_start;
};

} // namespace ui
