// The floating surface of the real SDL window under a private Xvfb: a second
// top-level window where the application window's coordinates say, pointer
// input on it in those coordinates, the desktop's moves and close requests
// reported, and nothing left behind once it is closed. There is no window
// manager, so the test moves windows and asks to close them as one would.

// gtest first: X11's headers define None, a name gtest uses.
#include <gtest/gtest.h>

#include "src/platform/ui/painter.h"
#include "src/platform/ui/sdl_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace floating = ui::floating_surface;

constexpr char const* main_title = "surface-e2e-main";
constexpr char const* panel_title = "surface-e2e-panel";

struct Placed {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(Placed const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Placed const& p)
{
    return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

class FloatingSurfaceE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v Xvfb > /dev/null") != 0 || std::system("command -v xdotool > /dev/null") != 0)
            GTEST_SKIP() << "Xvfb and xdotool are needed to open desktop windows and point at them";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        m_xvfb = ::fork();
        if (m_xvfb == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("VUMA_UI_SCALE", "1", 1);
        m_x = XOpenDisplay(nullptr);
        ASSERT_TRUE(m_x) << "cannot reach Xvfb";
        // A window manager knows the Motif hints; SDL writes them only once
        // someone on the display does.
        XInternAtom(m_x, "_MOTIF_WM_HINTS", False);
        XSync(m_x, False);

        ui::WindowOptions options;
        options.title = main_title;
        options.size = { 400, 300 };
        options.resizing = ui::WindowResizing::Fixed;
        auto window = ui::SdlWindow::create(options);
        ASSERT_TRUE(window) << window.error();
        m_window = std::move(*window);
        m_window->present([](ui::Painter& painter) { painter.clear({ 0.2f, 0.2f, 0.2f, 1 }); });
        ASSERT_TRUE(pump_until([&] { return placed(main_title).has_value(); })) << "the window did not appear";
    }

    void TearDown() override
    {
        m_window.reset();
        if (m_x)
            XCloseDisplay(m_x);
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
    }

    // Runs the window's event wait, keeping what it gives, until `done` or a
    // few seconds have passed.
    bool pump_until(std::function<bool()> const& done)
    {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            XSync(m_x, False);
            auto events = m_window->wait_events(20ms);
            m_events.insert(m_events.end(), events.begin(), events.end());
            if (done())
                return true;
        }
        return false;
    }
    // Lets the window take what arrives in `time`, for checks that nothing does.
    void pump_for(std::chrono::milliseconds time)
    {
        auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            auto events = m_window->wait_events(20ms);
            m_events.insert(m_events.end(), events.begin(), events.end());
        }
    }

    std::vector<Window> top_level(std::string const& title)
    {
        std::vector<Window> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(m_x, children[i], &name) && name && title == name
                && XGetWindowAttributes(m_x, children[i], &attributes) && attributes.map_state == IsViewable)
                found.push_back(children[i]);
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return found;
    }
    std::optional<Window> only(std::string const& title)
    {
        auto windows = top_level(title);
        if (windows.size() != 1)
            return std::nullopt;
        return windows.front();
    }
    // Where the one viewable top-level window titled `title` is on the screen.
    std::optional<Placed> placed(std::string const& title)
    {
        auto window = only(title);
        if (!window)
            return std::nullopt;
        XWindowAttributes attributes;
        Window child = 0;
        Placed p;
        if (!XGetWindowAttributes(m_x, *window, &attributes)
            || !XTranslateCoordinates(m_x, *window, DefaultRootWindow(m_x), 0, 0, &p.x, &p.y, &child))
            return std::nullopt;
        p.width = attributes.width;
        p.height = attributes.height;
        return p;
    }
    std::string text_property(Window window, char const* name)
    {
        XTextProperty property {};
        std::string out;
        if (XGetTextProperty(m_x, window, &property, XInternAtom(m_x, name, False)) && property.value)
            out.assign(reinterpret_cast<char const*>(property.value), property.nitems);
        if (property.value)
            XFree(property.value);
        return out;
    }
    std::vector<long> cardinals(Window window, char const* name)
    {
        std::vector<long> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Atom atom = XInternAtom(m_x, name, False);
        if (XGetWindowProperty(m_x, window, atom, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            auto const* values = reinterpret_cast<long const*>(data);
            out.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return out;
    }
    std::vector<std::string> atom_list(Window window, char const* name)
    {
        std::vector<std::string> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_x, window, XInternAtom(m_x, name, False), 0, 64, False, XA_ATOM, &type, &format,
                &count, &after, &data)
                == Success
            && data && format == 32) {
            auto const* atoms = reinterpret_cast<Atom const*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                char* atom = XGetAtomName(m_x, atoms[i]);
                out.push_back(atom ? atom : "");
                if (atom)
                    XFree(atom);
            }
        }
        if (data)
            XFree(data);
        return out;
    }
    bool xdotool(std::string const& args) { return std::system(("xdotool " + args + " > /dev/null").c_str()) == 0; }

    // Pointer input on the surface, in the order it came.
    std::vector<ui::Event> surface_pointer() const
    {
        std::vector<ui::Event> out;
        for (auto const& e : m_events)
            if (e.kind == ui::WindowEventKind::Input && e.on_floating_surface)
                out.push_back(e.input);
        return out;
    }
    // Input on the application window, in the order it came.
    std::vector<ui::Event> app_input() const
    {
        std::vector<ui::Event> out;
        for (auto const& e : m_events)
            if (e.kind == ui::WindowEventKind::Input && !e.on_floating_surface)
                out.push_back(e.input);
        return out;
    }
    std::vector<floating::SurfaceEvent> desktop_events() const
    {
        std::vector<floating::SurfaceEvent> out;
        for (auto const& e : m_events)
            if (e.kind == ui::WindowEventKind::FloatingSurface)
                out.push_back(e.surface);
        return out;
    }
    bool close_requested() const
    {
        for (auto const& e : m_events)
            if (e.kind == ui::WindowEventKind::CloseRequested)
                return true;
        return false;
    }

    pid_t m_xvfb = -1;
    Display* m_x = nullptr;
    std::unique_ptr<ui::SdlWindow> m_window;
    std::vector<ui::WindowEvent> m_events;
};

bool near(ui::Point p, double x, double y)
{
    return std::abs(p.x - x) < 0.5 && std::abs(p.y - y) < 0.5;
}

TEST_F(FloatingSurfaceE2E, ASecondTopLevelWindowLivesWhereTheApplicationWindowsCoordinatesSay)
{
    Placed main = *placed(main_title);
    // Left of the application window and overlapping it, as a panel dragged
    // out over its left edge is.
    ui::Rect rect = ui::Rect::from_xywh(-100, 40, 160, 120);
    ASSERT_TRUE(m_window->open_floating_surface({ "call:1", panel_title, "so.vuma.test", "call-panel", rect }));
    m_window->present_floating_surface([](ui::Painter& painter) { painter.clear({ 0.8f, 0.1f, 0.1f, 1 }); });
    ASSERT_TRUE(pump_until([&] { return placed(panel_title).has_value(); })) << "the surface did not appear";

    EXPECT_EQ(*placed(panel_title), (Placed { main.x - 100, main.y + 40, 160, 120 }));
    EXPECT_EQ(m_window->floating_surface_drawable_size().width, 160);
    EXPECT_EQ(m_window->floating_surface_drawable_size().height, 120);
    Window panel = *only(panel_title);
    EXPECT_EQ(text_property(panel, "WM_WINDOW_ROLE"), "call-panel");
    auto state = atom_list(panel, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
    // Borderless: the Motif hints ask for decorations (flag 2) and give none.
    auto motif = cardinals(panel, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2);
    EXPECT_EQ(motif[2], 0);
    EXPECT_EQ(top_level(main_title).size(), 1u);

    // Pointer input on it arrives in the application window's coordinates.
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(main.x - 70) + " " + std::to_string(main.y + 60) + " click 1"));
    ASSERT_TRUE(pump_until([&] {
        auto input = surface_pointer();
        return !input.empty() && input.back().kind == ui::EventKind::PointerUp;
    }));
    for (auto const& e : surface_pointer())
        EXPECT_TRUE(near(e.position, -70, 60)) << e.position.x << "," << e.position.y;
    auto input = surface_pointer();
    ASSERT_GE(input.size(), 2u);
    EXPECT_EQ(input[input.size() - 2].kind, ui::EventKind::PointerDown);
    EXPECT_EQ(input.back().button, ui::PointerButton::Primary);

    // A drag that began on it: the surface follows the pointer, as the
    // application moves it, and each position arrives in the application's
    // coordinates. The pointer moves before the surface does, so its motion
    // is reported relative to where the surface was; then the pointer keeps
    // its place on the moved surface, where SDL reports no motion at all.
    m_events.clear();
    ASSERT_TRUE(xdotool("mousedown 1"));
    ASSERT_TRUE(pump_until([&] { return !surface_pointer().empty(); }));
    for (int step = 1; step <= 4; ++step) {
        ASSERT_TRUE(xdotool(
            "mousemove " + std::to_string(main.x - 70 + 15 * step) + " " + std::to_string(main.y + 60 + 5 * step)));
        m_window->place_floating_surface(rect.translated(15 * step, 5 * step));
        ASSERT_TRUE(pump_until([&] {
            auto in = surface_pointer();
            return !in.empty() && near(in.back().position, -70 + 15 * step, 60 + 5 * step);
        })) << "step "
            << step;
    }
    ASSERT_TRUE(xdotool("mouseup 1"));
    pump_for(200ms);
    // Every position given was one the pointer had: none is off by a move
    // of the surface that the event did not know of yet.
    auto on_path = [](ui::Point p) {
        for (int step = 0; step <= 4; ++step)
            if (near(p, -70 + 15 * step, 60 + 5 * step))
                return true;
        return false;
    };
    for (auto const& e : surface_pointer()) {
        if (e.kind != ui::EventKind::PointerLeave) {
            EXPECT_TRUE(on_path(e.position)) << e.position.x << "," << e.position.y;
        }
    }
    EXPECT_EQ(surface_pointer().back().kind, ui::EventKind::PointerUp);
    EXPECT_EQ(*placed(panel_title), (Placed { main.x - 40, main.y + 60, 160, 120 }));
    // Its own moves are not the desktop's.
    EXPECT_TRUE(desktop_events().empty());

    // Growing it is done as asked, and is not reported either.
    ui::Rect grown = ui::Rect::from_xywh(-40, 60, 200, 150);
    m_window->place_floating_surface(grown);
    ASSERT_TRUE(pump_until([&] { return placed(panel_title) == Placed { main.x - 40, main.y + 60, 200, 150 }; }));
    pump_for(200ms);
    EXPECT_TRUE(desktop_events().empty());
    EXPECT_EQ(m_window->floating_surface_drawable_size().width, 200);
}

TEST_F(FloatingSurfaceE2E, TheDesktopsMovesAndCloseRequestsAreReportedAndTheWindowStays)
{
    Placed main = *placed(main_title);
    ASSERT_TRUE(m_window->open_floating_surface(
        { "call:1", panel_title, "so.vuma.test", "call-panel", ui::Rect::from_xywh(420, 10, 160, 120) }));
    m_window->present_floating_surface([](ui::Painter& painter) { painter.clear({ 0.8f, 0.1f, 0.1f, 1 }); });
    ASSERT_TRUE(pump_until([&] { return placed(panel_title).has_value(); }));
    Window panel = *only(panel_title);

    // Moved by someone else: reported where it went, relative to the
    // application window.
    XMoveWindow(m_x, panel, main.x + 500, main.y - 20);
    ASSERT_TRUE(pump_until([&] { return !desktop_events().empty(); }));
    {
        auto events = desktop_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].surface_id, "call:1");
        EXPECT_EQ(events[0].kind, floating::SurfaceEventKind::Moved);
        EXPECT_EQ(events[0].rect, ui::Rect::from_xywh(500, -20, 160, 120));
    }

    // Resized by someone else.
    m_events.clear();
    XResizeWindow(m_x, panel, 180, 140);
    ASSERT_TRUE(pump_until([&] { return !desktop_events().empty(); }));
    {
        auto events = desktop_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, floating::SurfaceEventKind::Resized);
        EXPECT_EQ(events[0].rect, ui::Rect::from_xywh(500, -20, 180, 140));
    }

    // The application window moved: the surface stayed on the desktop, so in
    // the application's coordinates it moved the other way.
    m_events.clear();
    Window app = *only(main_title);
    XMoveWindow(m_x, app, main.x + 30, main.y + 40);
    ASSERT_TRUE(pump_until([&] { return !desktop_events().empty(); }));
    {
        auto events = desktop_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, floating::SurfaceEventKind::Moved);
        EXPECT_EQ(events[0].rect, ui::Rect::from_xywh(470, -60, 180, 140));
    }
    EXPECT_EQ(*placed(panel_title), (Placed { main.x + 500, main.y - 20, 180, 140 }));

    // Asked to close, as a window manager does for Alt+F4: reported for the
    // surface, not for the application; the surface is still there.
    m_events.clear();
    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = panel;
    close.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_x, panel, False, NoEventMask, &close);
    ASSERT_TRUE(pump_until([&] { return !desktop_events().empty(); }));
    pump_for(100ms);
    {
        auto events = desktop_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].surface_id, "call:1");
        EXPECT_EQ(events[0].kind, floating::SurfaceEventKind::Closed);
    }
    EXPECT_FALSE(close_requested());
    EXPECT_TRUE(only(panel_title).has_value());

    // Closed by the application: gone, and the application window is not.
    m_window->close_floating_surface();
    ASSERT_TRUE(pump_until([&] { return top_level(panel_title).empty(); }));
    EXPECT_EQ(top_level(main_title).size(), 1u);
    pump_for(100ms);
    EXPECT_FALSE(close_requested());
    EXPECT_EQ(m_window->floating_surface_drawable_size().width, 0);
}

TEST_F(FloatingSurfaceE2E, ADragThatBringsItBackGoesOnInTheApplicationWindow)
{
    Placed main = *placed(main_title);
    // Over the application window's bottom-right corner.
    ASSERT_TRUE(m_window->open_floating_surface(
        { "call:1", panel_title, "so.vuma.test", "call-panel", ui::Rect::from_xywh(300, 200, 160, 120) }));
    m_window->present_floating_surface([](ui::Painter& painter) { painter.clear({ 0.8f, 0.1f, 0.1f, 1 }); });
    ASSERT_TRUE(pump_until([&] { return placed(panel_title).has_value(); }));

    ASSERT_TRUE(xdotool("mousemove " + std::to_string(main.x + 320) + " " + std::to_string(main.y + 220)));
    ASSERT_TRUE(xdotool("mousedown 1"));
    ASSERT_TRUE(pump_until([&] {
        auto in = surface_pointer();
        return !in.empty() && in.back().kind == ui::EventKind::PointerDown;
    }));
    EXPECT_TRUE(near(surface_pointer().back().position, 320, 220));

    // The panel came back in: the surface closes under the held pointer, and
    // the rest of the drag is the application window's.
    m_window->close_floating_surface();
    ASSERT_TRUE(pump_until([&] { return top_level(panel_title).empty(); }));
    m_events.clear();
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(main.x + 200) + " " + std::to_string(main.y + 150)));
    ASSERT_TRUE(pump_until([&] {
        auto in = app_input();
        return !in.empty() && in.back().kind == ui::EventKind::PointerMove && near(in.back().position, 200, 150);
    }));
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(pump_until([&] {
        auto in = app_input();
        return !in.empty() && in.back().kind == ui::EventKind::PointerUp;
    }));
    EXPECT_TRUE(near(app_input().back().position, 200, 150));
    EXPECT_TRUE(surface_pointer().empty());
}

} // namespace
