// Starts the real window under a private Xvfb, types into its text field
// with xdotool and checks what the field holds; and drags its floating panel
// out into a desktop window of its own and back.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> const& args, std::vector<std::string> const& env, int stdout_fd = -1)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (auto const& e : env)
        putenv(const_cast<char*>(e.c_str()));
    if (stdout_fd >= 0)
        dup2(stdout_fd, STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Runs a command to completion; its standard output, or nothing on failure.
std::optional<std::string> run(std::vector<std::string> const& args, std::vector<std::string> const& env)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = spawn(args, env, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

std::string read_file(std::filesystem::path const& p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool wait_for_file(std::filesystem::path const& p, std::string const& expected,
    std::chrono::milliseconds limit = 5000ms)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(p) == expected)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class WindowE2E : public testing::Test {
protected:
    void SetUp() override
    {
        // Xvfb picks a free display and tells us which through -displayfd.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_xvfb = spawn(
            { "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, {});
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        m_display = "DISPLAY=:" + number;
        m_dir = std::filesystem::temp_directory_path() / ("vuma-ui-e2e-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }

    void TearDown() override
    {
        if (m_app > 0) {
            kill(m_app, SIGKILL);
            waitpid(m_app, nullptr, 0);
        }
        if (m_xvfb > 0) {
            kill(m_xvfb, SIGTERM);
            waitpid(m_xvfb, nullptr, 0);
        }
        std::filesystem::remove_all(m_dir);
    }

    std::optional<std::string> xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return run(args, { m_display });
    }

    pid_t m_xvfb = -1;
    pid_t m_app = -1;
    std::string m_display;
    std::filesystem::path m_dir;
};

// xdotool types a character the keyboard has no key for by mapping a spare
// key to it for the moment of the press. A client busy elsewhere may fetch
// the map only after it was put back, and the character is lost. Giving
// "ö" a key of its own before typing leaves nothing to race.
bool give_key_to(std::string const& display, KeySym lower, KeySym upper)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    int first = 0;
    int last = 0;
    XDisplayKeycodes(x, &first, &last);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &per);
    bool done = false;
    for (int code = last; code >= first && map && !done; --code) {
        bool spare = true;
        for (int i = 0; i < per; ++i)
            spare = spare && map[(code - first) * per + i] == NoSymbol;
        if (!spare)
            continue;
        KeySym syms[2] = { lower, upper };
        XChangeKeyboardMapping(x, code, 2, syms, 1);
        XSync(x, False);
        done = true;
    }
    if (map)
        XFree(map);
    XCloseDisplay(x);
    return done;
}

TEST_F(WindowE2E, TypingSelectionAndPasteReachTheTextField)
{
    auto out = m_dir / "field.txt";
    m_app = spawn({ VUMA_UI_DEMO_PATH },
        { m_display, "VUMA_UI_DEMO_OUT=" + out.string(), "VUMA_UI_SCALE=1", "SDL_VIDEODRIVER=x11",
            "WAYLAND_DISPLAY=" });
    std::optional<std::string> found;
    for (int i = 0; i < 100 && !found; ++i) {
        found = xdotool({ "search", "--name", "vuma-ui-demo" });
        if (!found)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(found) << "the window did not appear";
    std::string window = found->substr(0, found->find('\n'));
    // Only now: the server resets its keyboard when its last client leaves,
    // and the window is what keeps it from doing so.
    ASSERT_TRUE(give_key_to(m_display.substr(std::string("DISPLAY=").size()), XK_odiaeresis, XK_Odiaeresis))
        << "no spare key for ö on the virtual display";

    // Without a window manager focus follows the pointer: move it in and
    // click into the field.
    ASSERT_TRUE(xdotool({ "mousemove", "--window", window, "200", "140", "click", "1" }));
    // The first character typed into a fresh Xvfb can be lost; type a
    // throwaway one and remove it.
    ASSERT_TRUE(xdotool({ "type", "--delay", "40", "x" }));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(xdotool({ "key", "ctrl+a", "BackSpace" }));
    ASSERT_TRUE(wait_for_file(out, ""));

    ASSERT_TRUE(xdotool({ "type", "--delay", "40", "hello wörld" }));
    ASSERT_TRUE(wait_for_file(out, "hello wörld")) << read_file(out);

    // Select the last word, copy it, and paste it at the end.
    ASSERT_TRUE(xdotool({ "key", "--delay", "40", "ctrl+shift+Left", "ctrl+c", "End", "space", "ctrl+v" }));
    ASSERT_TRUE(wait_for_file(out, "hello wörld wörld")) << read_file(out);

    // Shift+Enter breaks the line; Shift+Home selects the new line for replacing.
    ASSERT_TRUE(xdotool({ "key", "--delay", "40", "shift+Return" }));
    ASSERT_TRUE(xdotool({ "type", "--delay", "40", "second" }));
    ASSERT_TRUE(xdotool({ "key", "--delay", "40", "shift+Home" }));
    ASSERT_TRUE(xdotool({ "type", "--delay", "40", "2nd" }));
    ASSERT_TRUE(wait_for_file(out, "hello wörld wörld\n2nd")) << read_file(out);

    // A clean shutdown on SIGTERM (what closing the session does).
    kill(m_app, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
        done = waitpid(m_app, &status, WNOHANG);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(done, m_app);
    m_app = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window's place as `xdotool getwindowgeometry --shell` prints it.
std::optional<Geometry> parse_geometry(std::string const& shell)
{
    Geometry g;
    int found = 0;
    std::size_t at = 0;
    while (at < shell.size()) {
        std::size_t end = shell.find('\n', at);
        std::string line = shell.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? shell.size() : end + 1;
        auto value = [&](char const* key, int& out) {
            std::string prefix = std::string(key) + "=";
            if (line.rfind(prefix, 0) == 0) {
                out = std::atoi(line.c_str() + prefix.size());
                ++found;
            }
        };
        value("X", g.x);
        value("Y", g.y);
        value("WIDTH", g.width);
        value("HEIGHT", g.height);
    }
    if (found != 4)
        return std::nullopt;
    return g;
}

class FloatingPanelE2E : public WindowE2E {
protected:
    // Where the one visible window titled `name` is; none when there is no
    // such window, or more than one.
    std::optional<Geometry> visible(std::string const& name)
    {
        auto found = xdotool({ "search", "--onlyvisible", "--name", "^" + name + "$" });
        if (!found || found->empty() || found->find('\n') + 1 != found->size())
            return std::nullopt;
        auto shell = xdotool({ "getwindowgeometry", "--shell", found->substr(0, found->find('\n')) });
        return shell ? parse_geometry(*shell) : std::nullopt;
    }
    bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = 5000ms)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Moves the pointer from (x0, y0) to (x1, y1) in steps, as a hand does.
    bool glide(int x0, int y0, int x1, int y1)
    {
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            int x = x0 + (x1 - x0) * i / steps;
            int y = y0 + (y1 - y0) * i / steps;
            if (!xdotool({ "mousemove", std::to_string(x), std::to_string(y) }))
                return false;
            std::this_thread::sleep_for(30ms);
        }
        return true;
    }
};

TEST_F(FloatingPanelE2E, ADragTakesThePanelOutIntoADesktopWindowAndBackIn)
{
    m_app = spawn({ VUMA_UI_DEMO_PATH },
        { m_display, "VUMA_UI_DEMO_FLOATING=1", "VUMA_UI_SCALE=1", "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY=" });
    std::optional<Geometry> window;
    ASSERT_TRUE(wait_until([&] { return (window = visible("vuma-ui-demo")).has_value(); }))
        << "the window did not appear";
    ASSERT_EQ(window->width, 640);

    // SDL ignores a press that it takes in right after the window got the
    // focus, as the click that focused it; the window may take its first
    // input late. A first click into the text field uses that up.
    ASSERT_TRUE(
        xdotool({ "mousemove", std::to_string(window->x + 200), std::to_string(window->y + 140), "click", "1" }));
    std::this_thread::sleep_for(300ms);

    // The panel sits 12 pixels in from the bottom-right corner; grab its
    // middle and carry it out past the window's right edge.
    int grab_x = window->x + 640 - 12 - 100;
    int grab_y = window->y + 480 - 12 - 60;
    ASSERT_TRUE(xdotool({ "mousemove", std::to_string(grab_x), std::to_string(grab_y) }));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(xdotool({ "mousedown", "1" }));
    int out_x = window->x + 640 + 160;
    int out_y = grab_y - 100;
    ASSERT_TRUE(glide(grab_x, grab_y, out_x, out_y));
    std::optional<Geometry> panel;
    ASSERT_TRUE(wait_until([&] { return (panel = visible("Demo call")).has_value(); }))
        << "the panel did not get a window of its own";
    ASSERT_TRUE(xdotool({ "mouseup", "1" }));
    // It stays under the pointer where the drag left it, at the panel's size.
    ASSERT_TRUE(wait_until([&] {
        panel = visible("Demo call");
        return panel && panel->x == out_x - 100 && panel->y == out_y - 60;
    })) << (panel ? std::to_string(panel->x) + "," + std::to_string(panel->y) : "gone");
    EXPECT_EQ(panel->width, 200);
    EXPECT_EQ(panel->height, 120);

    // Dragged on its own window, it follows the pointer across the desktop.
    ASSERT_TRUE(xdotool({ "mousedown", "1" }));
    ASSERT_TRUE(glide(out_x, out_y, out_x + 60, out_y + 200));
    ASSERT_TRUE(wait_until([&] {
        panel = visible("Demo call");
        return panel && panel->x == out_x + 60 - 100 && panel->y == out_y + 200 - 60;
    })) << (panel ? std::to_string(panel->x) + "," + std::to_string(panel->y) : "gone");

    // Carried back over the window, it comes in and its desktop window goes.
    int home_x = window->x + 320;
    int home_y = window->y + 240;
    ASSERT_TRUE(glide(out_x + 60, out_y + 200, home_x, home_y));
    EXPECT_TRUE(wait_until([&] { return !visible("Demo call").has_value(); }))
        << "the panel's window stayed after it came back";
    ASSERT_TRUE(xdotool({ "mouseup", "1" }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(visible("Demo call").has_value());
    // The application runs on.
    EXPECT_EQ(waitpid(m_app, nullptr, WNOHANG), 0);
    EXPECT_TRUE(visible("vuma-ui-demo").has_value());
}

} // namespace
