/*
 * Runs run_frames against a store, a window and an application that append a line per call to one
 * shared log, so a test can check the order of calls across all three. The window's scripted
 * batches drive the loop, and once they are used up it asks to close, which ends the run. The
 * floating-surface tests add an application that carries out one scripted step per pump, so the
 * number of frames decides which steps run. Each log is declared first because the others hold
 * references to it.
 */
#include "src/platform/crdt/document.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/frame_loop.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/floating_surface_host.h"
#include "src/platform/ui/painter.h"

#include <cairo.h>
#include <deque>
#include <gtest/gtest.h>
#include <sstream>

namespace shell {
namespace {

using Log = std::vector<std::string>;

// A store over an in-memory document that records what the loop asks of it.
class RecordingStore final : public persist::DocumentStore {
public:
    explicit RecordingStore(Log& log)
        : m_log(log)
    {
    }
    crdt::Document& document() override { return m_document; }
    std::filesystem::path const& path() const override { return m_path; }
    base::Result<void, persist::StoreError> save_frame() override
    {
        m_log.push_back("save");
        return {};
    }
    base::Result<void, persist::StoreError> compact() override { return {}; }
    base::Result<void, persist::StoreError> close() override
    {
        m_log.push_back("close");
        return {};
    }

private:
    Log& m_log;
    crdt::Document m_document;
    std::filesystem::path m_path = "memory";
};

// Writes the two corners, not the size: a rectangle at -200,40 of 240 by 160 becomes "-200,40
// 40,200". The expected logs below depend on this form.
std::string text(ui::Rect r)
{
    std::ostringstream out;
    out << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
    return out.str();
}

std::string text(ui::Point p)
{
    std::ostringstream out;
    out << p.x << "," << p.y;
    return out.str();
}

// A window that hands out scripted batches of events and records frames.
// With `surfaces` it also has a floating surface, whose operations it
// records; its drawing size is the size it was last given, by the loop or by
// the desktop's reports in the script.
class ScriptedWindow final : public ui::Window {
public:
    ScriptedWindow(Log& log, std::deque<std::vector<ui::WindowEvent>> batches, bool surfaces = false)
        : m_log(log)
        , m_batches(std::move(batches))
        , m_surfaces(surfaces)
    {
    }
    ui::Size drawable_size() const override { return { 320, 200 }; }
    float scale_factor() const override { return 1.0f; }
    std::vector<ui::WindowEvent> wait_events(std::optional<ui::Duration> timeout) override
    {
        // Records only whether the loop set a time limit. The window never sleeps, so the tests
        // take no real time whatever the timeout is.
        m_log.push_back(timeout ? "wait-timeout" : "wait");
        // A used-up script turns into a close request on each further wait, so a test need not
        // script its own ending. A close_requested that refused for ever would keep the loop
        // running.
        if (m_batches.empty())
            return { { ui::WindowEventKind::CloseRequested, {} } };
        auto batch = std::move(m_batches.front());
        m_batches.pop_front();
        // Takes over the reported rectangle before the loop sees the batch, as the desktop has
        // already moved the surface by then. Reports with another id, or without a usable
        // rectangle, leave the size alone.
        for (auto const& event : batch)
            if (event.kind == ui::WindowEventKind::FloatingSurface && event.surface.surface_id == m_surface_id
                && ui::floating_surface::protocol_rect(event.surface))
                m_surface = event.surface.rect;
        return batch;
    }
    void present(std::function<void(ui::Painter&)> const& draw) override
    {
        // A throwaway image gives the painter a real cairo context to draw on. The line is logged
        // after the drawing callback returns, which is why "draw" comes before "present" in the
        // expected logs.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 200);
        cairo_t* cr = cairo_create(surface);
        ui::Painter painter(cr);
        draw(painter);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        m_log.push_back("present");
    }

    bool open_floating_surface(ui::floating_surface::DetachRequest const& request) override
    {
        // A refusal writes nothing to the log, so a run without surfaces shows no "open" line.
        if (!m_surfaces)
            return false;
        m_log.push_back("open " + request.id + " '" + request.title + "' " + text(request.rect));
        m_surface = request.rect;
        m_surface_id = request.id;
        return true;
    }
    void place_floating_surface(ui::Rect rect) override
    {
        m_log.push_back("place " + text(rect));
        m_surface = rect;
    }
    // Derived from the last rectangle given, so -200,40 40,200 yields 240 by 160. The
    // "draw-surface" lines show this size with the origin at 0,0.
    ui::Size floating_surface_drawable_size() const override { return { m_surface.width(), m_surface.height() }; }
    void present_floating_surface(std::function<void(ui::Painter&)> const& draw) override
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
        cairo_t* cr = cairo_create(surface);
        ui::Painter painter(cr);
        draw(painter);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        m_log.push_back("present-surface");
    }
    void close_floating_surface() override { m_log.push_back("close-surface"); }

private:
    Log& m_log;
    std::deque<std::vector<ui::WindowEvent>> m_batches;
    bool m_surfaces;
    ui::Rect m_surface;
    std::string m_surface_id;
};

class RecordingApp final : public ui::App {
public:
    explicit RecordingApp(Log& log)
        : m_log(log)
    {
    }
    void pump(crdt::Document&) override { m_log.push_back("pump"); }
    ui::widget::LayoutNode build_layout() override
    {
        m_log.push_back("layout");
        return { "root", {}, {} };
    }
    void after_layout(ui::widget::LayoutResult const& layout) override
    {
        m_log.push_back("after_layout");
        // Kept so that a test can check that the layout filled the window's 320 by 200.
        m_rect = layout.root().content_rect();
    }
    void draw(ui::DrawContext& context) override
    {
        m_log.push_back("draw");
        EXPECT_EQ(context.window, (ui::Rect { 0, 0, 320, 200 }));
    }
    bool handle_event(ui::Event const& event) override
    {
        m_log.push_back(event.kind == ui::EventKind::KeyDown ? "key" : "event");
        // Only a key press counts as handled. Tests use this to choose between input that causes a
        // frame and input that does not.
        return event.kind == ui::EventKind::KeyDown;
    }
    // Each true answer uses up one busy frame: from 2, the calls return true, true, then false. At
    // 0 the first operand is false, so the counter never goes negative. How often the loop asks
    // therefore matters.
    bool is_busy() const override { return busy_frames > 0 && busy_frames--; }
    ui::Rect last_layout_rect() const override { return m_rect; }

    mutable int busy_frames = 0;

private:
    Log& m_log;
    ui::Rect m_rect;
};

// Sets only the input's kind. The position stays at its default, which is why such events are
// logged as "event 0,0".
ui::WindowEvent input(ui::EventKind kind)
{
    ui::WindowEvent e;
    e.input.kind = kind;
    return e;
}

TEST(FrameLoop, FramesRunInOrderAndOnlyWhenSomethingChanged)
{
    Log log;
    RecordingStore store(log);
    RecordingApp app(log);
    // Batch 1: an unhandled pointer move (no frame). Batch 2: a handled key
    // (a frame). Then the script ends with a close request.
    ScriptedWindow window(log, { { input(ui::EventKind::PointerMove) }, { input(ui::EventKind::KeyDown) } });
    LaunchDescription description;
    int closes_asked = 0;
    // Accepts the first request while counting it, so the check on closes_asked also shows that
    // the loop asked just once.
    description.close_requested = [&] { return ++closes_asked > 0; };

    EXPECT_EQ(run_frames(description, window, store, app, {}), LoopEnd::Closed);
    Log expected = {
        "pump",
        "layout",
        "after_layout",
        "draw",
        "present",
        "save", // first frame
        "wait",
        "event", // nothing to redraw
        "wait",
        "key", // handled: redraw
        "pump",
        "layout",
        "after_layout",
        "draw",
        "present",
        "save",
        "wait",
        "close",
    };
    // Comparing the whole log also proves what is absent: no pump or save follows the pointer
    // move, and nothing is drawn between the close request and the store's close.
    EXPECT_EQ(log, expected);
    EXPECT_EQ(closes_asked, 1);
    EXPECT_EQ(app.last_layout_rect(), (ui::Rect { 0, 0, 320, 200 }));
}

TEST(FrameLoop, BusyApplicationsGetFramesWithoutInputAndCloseCanBeRefused)
{
    Log log;
    RecordingStore store(log);
    RecordingApp app(log);
    app.busy_frames = 2;
    // The first two batches answer the timed waits of the two busy frames. The third asks to close
    // and is refused, the fourth is empty, and the used-up script then asks again. That makes
    // three frames, the first and one for each busy answer.
    ScriptedWindow window(log, { {}, {}, { { ui::WindowEventKind::CloseRequested, {} } }, {} });
    LaunchDescription description;
    int asked = 0;
    // The first close request is refused (say, unsaved work), the second accepted.
    description.close_requested = [&] { return ++asked >= 2; };
    EXPECT_EQ(run_frames(description, window, store, app, {}), LoopEnd::Closed);
    EXPECT_EQ(std::count(log.begin(), log.end(), "present"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "wait-timeout"), 2);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(log.back(), "close");
}

namespace floating = ui::floating_surface;

// An application with a floating window that lives in a desktop surface when
// its steps say so. Each frame's pump runs the next step; main-window key
// presses are handled (so they cause a frame) and nothing else is.
class FloatingApp final : public ui::App, public ui::FloatingSurfaceHost {
public:
    using Step = std::function<void(FloatingApp&)>;

    FloatingApp(Log& log, std::deque<Step> steps)
        : m_log(log)
        , m_steps(std::move(steps))
    {
    }

    // Runs the step before removing it, so the function object stays alive during its own call.
    // Frames after the last step change nothing.
    void pump(crdt::Document&) override
    {
        if (!m_steps.empty()) {
            m_steps.front()(*this);
            m_steps.pop_front();
        }
    }
    void draw(ui::DrawContext&) override { m_log.push_back("draw"); }
    bool handle_event(ui::Event const& event) override
    {
        m_log.push_back("event " + text(event.position));
        return event.kind == ui::EventKind::KeyDown;
    }
    bool is_busy() const override { return false; }
    ui::FloatingSurfaceHost* as_floating_surface_host() override { return this; }

    std::optional<floating::DetachRequest> take_detach_request() override
    {
        // Hands the request over once and clears it. Otherwise the next frame would find the same
        // request and ask for the surface again.
        return std::exchange(request, std::nullopt);
    }
    std::optional<std::string> floating_surface_id() const override { return "call:1"; }
    std::optional<ui::Rect> floating_surface_rect() const override { return rect; }
    void draw_floating_surface(ui::DrawContext& context) override
    {
        m_log.push_back("draw-surface " + text(context.window));
    }
    bool handle_floating_surface_input(ui::Event const& event) override
    {
        m_log.push_back("surface-input " + text(event.position));
        return true;
    }
    void handle_floating_surface_event(floating::SurfaceEvent const& event) override
    {
        // Indexed by the enumerator's value, so the names have to stay in the order of
        // SurfaceEventKind, and a new kind needs a name here or the lookup runs past the array.
        static char const* const names[] = { "Reattach", "Adopted", "Moved", "Resized", "Closed" };
        std::string line = std::string("surface-event ") + names[static_cast<int>(event.kind)] + " " + event.surface_id;
        if (event.kind == floating::SurfaceEventKind::Moved || event.kind == floating::SurfaceEventKind::Resized)
            line += " " + text(event.rect);
        m_log.push_back(line);
        // The switch between an application that accepts the desktop's placement and one that
        // keeps its own. When it is off, rect stays as the last step left it and no longer agrees
        // with the surface.
        if (follow_desktop && floating::protocol_rect(event))
            rect = event.rect;
    }
    // Counts down like is_busy: 3 gives three true answers and then false.
    bool floating_drag_active() const override { return drag_frames > 0 && drag_frames--; }
    std::optional<ui::Rect> floating_attached_rect() const override { return std::nullopt; }

    std::optional<floating::DetachRequest> request;
    // Where the panel should be. Empty means that it is back inside the application, which makes
    // the loop close the surface.
    std::optional<ui::Rect> rect;
    bool follow_desktop = false; // takes the rectangles the desktop reports
    mutable int drag_frames = 0;

private:
    Log& m_log;
    std::deque<Step> m_steps;
};

// Starts left of the window and ends at x = 40, so its coordinates have to survive being negative.
ui::Rect const out_left = ui::Rect::from_xywh(-200, 40, 240, 160);
// The same size as out_left, 60 further left and 20 lower, so going from one to the other is a
// pure move.
ui::Rect const further_left = ui::Rect::from_xywh(-260, 60, 240, 160);

// Sets the request and the rectangle in one step. The request opens the surface, and the rectangle
// keeps it open on later frames, when the request has already been taken.
FloatingApp::Step detach(ui::Rect r, std::string id = "call:1")
{
    return [r, id](FloatingApp& app) {
        app.request = floating::DetachRequest { id, "Call with Ada", "so.vuma.chat", "call-panel", r };
        app.rect = r;
    };
}

FloatingApp::Step move_to(std::optional<ui::Rect> r)
{
    return [r](FloatingApp& app) { app.rect = r; };
}

// Fills one frame's place in the script, so that the steps after it fall on the intended pumps.
FloatingApp::Step nothing()
{
    return [](FloatingApp&) {};
}

ui::WindowEvent key()
{
    return input(ui::EventKind::KeyDown);
}

// The position is given in the application's coordinates and is stored unchanged.
ui::WindowEvent on_surface(ui::WindowEventKind kind, ui::EventKind input_kind = ui::EventKind::PointerMove,
    ui::Point at = {})
{
    ui::WindowEvent e;
    e.kind = kind;
    e.input.kind = input_kind;
    e.input.position = at;
    e.on_floating_surface = true;
    return e;
}

ui::WindowEvent from_desktop(floating::SurfaceEventKind kind, std::string id, ui::Rect r = {})
{
    ui::WindowEvent e;
    e.kind = ui::WindowEventKind::FloatingSurface;
    e.surface = { std::move(id), kind, r };
    return e;
}

// The log without the lines every frame has.
Log surface_lines(Log const& log)
{
    Log out;
    for (auto const& line : log)
        if (line != "draw" && line != "present" && line != "save" && line != "close")
            out.push_back(line);
    return out;
}

TEST(FrameLoopFloatingSurface, OpensFollowsAndClosesTheSurfaceWhereTheApplicationSays)
{
    Log log;
    RecordingStore store(log);
    // One step per frame. The first frame detaches, and the three keys bring the move, the pause
    // and the return. The fifth frame needs no key: it is the one owed after the panel is adopted,
    // and the empty batch answers its timed wait.
    FloatingApp app(log, { detach(out_left), move_to(further_left), nothing(), move_to(std::nullopt), nothing() });
    ScriptedWindow window(log, { { key() }, { key() }, { key() }, {} }, true);

    EXPECT_EQ(run_frames({}, window, store, app, {}), LoopEnd::Closed);
    Log expected = {
        // Opened after the frame without the panel, drawn at its own origin.
        "open call:1 'Call with Ada' -200,40 40,200",
        "draw-surface 0,0 240,160",
        "wait",
        "event 0,0",
        // Moved once when the rectangle changed, not again while it holds.
        "place -260,60 -20,220",
        "draw-surface 0,0 240,160",
        "wait",
        "event 0,0",
        "draw-surface 0,0 240,160",
        "wait",
        "event 0,0",
        // Back in the application: closed, and the application told so,
        // with a frame right after to show the panel settled.
        "close-surface",
        "surface-event Adopted call:1",
        "wait-timeout",
        "wait",
    };
    auto lines = surface_lines(log);
    // Taken out to keep the expected list short; the count below checks these lines instead.
    lines.erase(std::remove(lines.begin(), lines.end(), "present-surface"), lines.end());
    EXPECT_EQ(lines, expected);
    // Every drawing of the surface was shown.
    EXPECT_EQ(std::count(log.begin(), log.end(), "present-surface"), 3);
}

TEST(FrameLoopFloatingSurface, ANewRequestReplacesTheOpenSurfaceWithoutGivingThePanelBack)
{
    // The panel came back in and left again between two frames: the
    // application never had it back, so nothing is adopted.
    Log log;
    RecordingStore store(log);
    FloatingApp app(log, { detach(out_left), detach(further_left, "call:2") });
    // The key causes the second frame, which runs the second step, while call:1 is still open when
    // its close is reported. In the next batch the same report for call:1 arrives too late and
    // only the one for call:2 gets through.
    ScriptedWindow window(log,
        { { key(), from_desktop(floating::SurfaceEventKind::Closed, "call:1") },
            { from_desktop(floating::SurfaceEventKind::Closed, "call:1"),
                from_desktop(floating::SurfaceEventKind::Closed, "call:2") } },
        true);
    EXPECT_EQ(run_frames({}, window, store, app, {}), LoopEnd::Closed);
    Log expected = {
        "open call:1 'Call with Ada' -200,40 40,200",
        "draw-surface 0,0 240,160",
        "wait",
        "event 0,0",
        "surface-event Closed call:1",
        "open call:2 'Call with Ada' -260,60 -20,220",
        "draw-surface 0,0 240,160",
        "wait",
        // Only the surface that is open now is reported on.
        "surface-event Closed call:2",
        "draw-surface 0,0 240,160",
        "wait",
        "close-surface",
    };
    auto lines = surface_lines(log);
    lines.erase(std::remove(lines.begin(), lines.end(), "present-surface"), lines.end());
    EXPECT_EQ(lines, expected);
}

TEST(FrameLoopFloatingSurface, SurfacePointerInputGoesToTheFloatingWindowAsTheWindowGaveIt)
{
    // Positions have to arrive untouched. The press at -150,90 would read 50,50 if the surface's
    // origin of -200,40 were subtracted, and the expected log would not match.
    Log log;
    RecordingStore store(log);
    FloatingApp app(log, { detach(out_left) });
    ScriptedWindow window(log,
        { {
            // A press on the surface, left of the application window: the
            // window already gave it in the application's coordinates.
            on_surface(ui::WindowEventKind::Input, ui::EventKind::PointerDown, { -150, 90 }),
            on_surface(ui::WindowEventKind::Input, ui::EventKind::Wheel, { -140, 95 }),
            on_surface(ui::WindowEventKind::Input, ui::EventKind::PointerLeave, { 0, 0 }),
            // Typing while the surface has the focus reaches neither.
            on_surface(ui::WindowEventKind::Input, ui::EventKind::KeyDown),
            on_surface(ui::WindowEventKind::Input, ui::EventKind::TextInput),
            // The application window's own input is the application's.
            input(ui::EventKind::PointerMove),
        } },
        true);

    EXPECT_EQ(run_frames({}, window, store, app, {}), LoopEnd::Closed);
    Log expected = {
        "open call:1 'Call with Ada' -200,40 40,200",
        "draw-surface 0,0 240,160",
        "present-surface",
        "wait",
        "surface-input -150,90",
        "surface-input -140,95",
        "surface-input 0,0",
        "event 0,0",
        // The floating window asked for a frame.
        "draw-surface 0,0 240,160",
        "present-surface",
        "wait",
        // Closed with the application window.
        "close-surface",
    };
    // Keeps the "present-surface" lines, unlike the tests above, so the order of drawing and
    // showing is checked as well. The pointer move is not handled, so the second drawing is due to
    // the surface input alone.
    EXPECT_EQ(surface_lines(log), expected);
}

TEST(FrameLoopFloatingSurface, DesktopEventsReachTheApplicationWhichDecidesWhatHappens)
{
    struct Case {
        char const* name;
        bool follow_desktop;
        std::vector<ui::WindowEvent> events;
        Log expected; // after the first frame
    };
    // Keeps the size of out_left and changes only the place, so its right edge is at -400 + 240 =
    // -160.
    ui::Rect const dropped = ui::Rect::from_xywh(-400, 0, 240, 160);
    // Keeps the origin of dropped and changes only the size, so an accepted resize shows up as a
    // 300 by 200 drawing.
    ui::Rect const grown = ui::Rect::from_xywh(-400, 0, 300, 200);
    // The "place" line tells the cases apart. An application that takes the reported rectangle
    // already agrees with the desktop, so nothing is placed. One that keeps out_left disagrees,
    // and the surface is sent back to -200,40 before it is drawn.
    Case const cases[] = {
        { "closing it by the desktop's means leaves it open for the application to decide", false,
            { from_desktop(floating::SurfaceEventKind::Closed, "call:1") },
            { "surface-event Closed call:1", "draw-surface 0,0 240,160", "wait" } },
        { "a place the application takes is where the surface already is", true,
            { from_desktop(floating::SurfaceEventKind::Moved, "call:1", dropped),
                from_desktop(floating::SurfaceEventKind::Resized, "call:1", grown) },
            { "surface-event Moved call:1 -400,0 -160,160", "surface-event Resized call:1 -400,0 -100,200",
                "draw-surface 0,0 300,200", "wait" } },
        { "a place the application refuses is undone", false,
            { from_desktop(floating::SurfaceEventKind::Moved, "call:1", dropped) },
            { "surface-event Moved call:1 -400,0 -160,160", "place -200,40 40,200", "draw-surface 0,0 240,160",
                "wait" } },
        { "reports about another surface go nowhere", true,
            { from_desktop(floating::SurfaceEventKind::Closed, "call:0"),
                from_desktop(floating::SurfaceEventKind::Moved, "call:0", dropped) },
            { "wait" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingStore store(log);
        FloatingApp app(log, { detach(out_left) });
        app.follow_desktop = c.follow_desktop;
        // A single batch holds all of a case's events, so two reports in one case lead to one
        // drawing and not two.
        ScriptedWindow window(log, { c.events }, true);
        EXPECT_EQ(run_frames({}, window, store, app, {}), LoopEnd::Closed);
        auto lines = surface_lines(log);
        lines.erase(std::remove(lines.begin(), lines.end(), "present-surface"), lines.end());
        // Common to the cases, as they all begin with the same detaching step. Only what follows
        // the first wait differs.
        Log first = { "open call:1 'Call with Ada' -200,40 40,200", "draw-surface 0,0 240,160", "wait" };
        Log expected = first;
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        // The surface lasted until the application window closed.
        expected.push_back("close-surface");
        EXPECT_EQ(lines, expected);
    }
}

TEST(FrameLoopFloatingSurface, FramesKeepComingWhileTheFloatingWindowIsDragged)
{
    Log log;
    RecordingStore store(log);
    FloatingApp app(log, { detach(out_left) });
    app.drag_frames = 3;
    // Each empty batch answers one timed wait. The fourth wait has no time limit, finds the script
    // used up and closes the window.
    ScriptedWindow window(log, { {}, {}, {} }, true);
    EXPECT_EQ(run_frames({}, window, store, app, {}), LoopEnd::Closed);
    EXPECT_EQ(std::count(log.begin(), log.end(), "wait-timeout"), 3);
    // A frame per wait while dragging: the first and three more.
    EXPECT_EQ(std::count(log.begin(), log.end(), "present-surface"), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(), "wait"), 1); // still again once the drag ended
}

TEST(FrameLoopFloatingSurface, WithoutSurfacesTheFloatingWindowComesBackAtOnce)
{
    Log log;
    RecordingStore store(log);
    // The window refuses the surface on the first frame, so the panel is adopted at once. The
    // application clears its rectangle only in the second step, on the frame it is owed.
    FloatingApp app(log, { detach(out_left), move_to(std::nullopt) });
    ScriptedWindow window(log, { {}, { key() } }, false);
    EXPECT_EQ(run_frames({}, window, store, app, {}), LoopEnd::Closed);
    Log expected = {
        "surface-event Adopted call:1",
        "wait-timeout", // the application is owed a frame
        "wait",
        "event 0,0",
        "wait",
    };
    EXPECT_EQ(surface_lines(log), expected);
    // The first frame, the one owed after the adoption and the one caused by the key.
    EXPECT_EQ(std::count(log.begin(), log.end(), "draw"), 3);
}

} // namespace
} // namespace shell
