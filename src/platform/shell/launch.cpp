/*
 * Turns command-line arguments into one run of an application and its exit status.
 * run_with_arguments has parse fill a Command, then hands over to the window, the headless pump or
 * the screenshot writer. Both long-running modes build up in the same order: action host, document
 * store, application, sync, bus. They take down what was started last first, because the later
 * parts were given pointers or references to the earlier ones. Failures go through fail, which
 * prints one line and yields status 1; only run_or_exit ends the process.
 */
#include "src/platform/shell/launch.h"

#include "src/platform/a11y/bridge.h"
#include "src/platform/shell/app/app.h"
#include "src/platform/shell/app_bus.h"
#include "src/platform/shell/document_sync.h"
#include "src/platform/shell/frame_loop.h"
#include "src/platform/shell/headless_loop.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/font_warmup.h"
#include "src/platform/ui/sdl_window.h"

#include <SDL.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/signalfd.h>
#include <unistd.h>

namespace shell {

namespace {

enum class Mode {
    Interactive,
    // The pump and document sync without a window, for always-on replicas.
    Headless,
    // One named scene into the file given with --output, which parse insists on.
    OneShot,
    // Each scene the description lists, written under the directory; an empty list counts as
    // success.
    AllShots,
};

// The parsed command line. The scene, paths, size and theme are read by the two screenshot modes
// alone; an interactive run takes its theme from theme_from_environment.
struct Command {
    Mode mode = Mode::Interactive;
    std::string scene;
    std::filesystem::path output;
    std::filesystem::path directory;
    std::optional<ui::Size> size;
    ThemeSettings theme;
};

// Returns 1 so that a caller can report and leave in one statement, as in "return fail(...)".
int fail(std::string const& line)
{
    std::fprintf(stderr, "vuma: %s\n", line.c_str());
    return 1;
}

// Splits at the first 'x' and requires each half to be a number to its last character. "1280x800"
// gives 1280 and 800; "1280x800x2" is refused because the second number stops at the next 'x', and
// "x800" because the first half is empty.
std::optional<ui::Size> parse_size(std::string_view text)
{
    std::size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    int w = 0, h = 0;
    auto a = std::from_chars(text.data(), text.data() + x, w);
    auto b = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
    if (a.ec != std::errc() || a.ptr != text.data() + x || b.ec != std::errc() || b.ptr != text.data() + text.size())
        return std::nullopt;
    // from_chars accepts a minus sign, so negative numbers get this far and are refused here
    // together with zero. Numbers too large for an int have already failed through ec.
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        return std::nullopt;
    return ui::Size { static_cast<double>(w), static_cast<double>(h) };
}

std::optional<float> parse_scale(std::string const& text)
{
    char* end = nullptr;
    float scale = std::strtof(text.c_str(), &end);
    // Empty text needs its own test, since strtof then leaves end on the terminator as if
    // everything had been read. The range is written as a negated "inside" test so that NaN, which
    // compares false with everything, is refused too.
    if (text.empty() || *end != '\0' || !(scale >= 0.5f && scale <= 4.0f))
        return std::nullopt;
    return scale;
}

// Walks the arguments once and stops at the first error. Options may come in any order and a
// repeated one overrides the earlier, so the last mode option decides the mode; rules that span
// several options wait until the loop is done.
base::Result<Command, std::string> parse(std::vector<std::string> const& args)
{
    Command command;
    bool have_output = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& arg = args[i];
        // Takes the next argument as the current option's value and moves the loop's index past
        // it, so that it is not read again as an option. It is taken whatever it looks like: after
        // --screenshot, even "--output" would be the scene name.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (arg == "--headless") {
            command.mode = Mode::Headless;
        } else if (arg == "--screenshot") {
            auto v = value();
            if (!v)
                return base::unexpected(std::string("--screenshot needs a scene name"));
            command.mode = Mode::OneShot;
            command.scene = *v;
        } else if (arg == "--screenshots") {
            auto v = value();
            if (!v || v->empty())
                return base::unexpected(std::string("--screenshots needs a directory"));
            command.mode = Mode::AllShots;
            command.directory = *v;
        } else if (arg == "--output") {
            auto v = value();
            if (!v || v->empty())
                return base::unexpected(std::string("--output needs a file"));
            command.output = *v;
            have_output = true;
        } else if (arg == "--size") {
            auto v = value();
            auto size = v ? parse_size(*v) : std::nullopt;
            if (!size)
                return base::unexpected(std::string("--size needs WIDTHxHEIGHT, e.g. 1280x800"));
            command.size = size;
        } else if (arg == "--scale") {
            auto v = value();
            auto scale = v ? parse_scale(*v) : std::nullopt;
            if (!scale)
                return base::unexpected(std::string("--scale needs a number from 0.5 to 4"));
            command.theme.scale = *scale;
        } else if (arg == "--theme") {
            auto v = value();
            // An absent value compares unequal to both words and so ends in the error below.
            if (v == "dark")
                command.theme.scheme = ui::ColorScheme::Dark;
            else if (v == "light")
                command.theme.scheme = ui::ColorScheme::Light;
            else
                return base::unexpected(std::string("--theme needs dark or light"));
        } else {
            return base::unexpected("unknown argument \"" + arg
                + "\" (this program takes no options besides --headless, --screenshot and --screenshots)");
        }
    }
    // Checked only now because --output may stand before or after --screenshot.
    if (command.mode == Mode::OneShot && !have_output)
        return base::unexpected(std::string("--screenshot needs --output FILE"));
    if ((command.mode == Mode::Interactive || command.mode == Mode::Headless) && (have_output || command.size))
        return base::unexpected(std::string("--output and --size go with --screenshot or --screenshots"));
    return command;
}

// Recovers the arguments from the kernel's copy, where each one ends in a zero byte:
// "prog\0--headless\0" yields just "--headless". Two zero bytes in a row keep an empty argument.
// If the file cannot be read the list is empty, which parse takes as an interactive run.
std::vector<std::string> process_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // A last argument without its zero byte runs to the end of the data; start then lands past
        // the end and the loop stops.
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin()); // the program name
    return args;
}

int take_screenshot(LaunchDescription const& description, ScreenshotRequest const& request)
{
    if (!description.screenshot_writer)
        return fail("this program has no screenshot scenes");
    auto written = description.screenshot_writer(request);
    if (!written)
        return fail("screenshot " + request.scene.value_or("") + ": " + written.error());
    return 0;
}

// Opens the window, the store and the application, connects sync, accessibility and the bus, and
// stays in run_frames until the loop ends. Each step that can fail returns before the next begins,
// and the locals made so far are destroyed in reverse order.
int run_interactive(LaunchDescription const& description, ThemeSettings const& theme)
{
    ui::WindowOptions options;
    options.title = description.window_title.empty() ? description.app_id : description.window_title;
    options.size = description.default_size;
    options.resizing = description.resizable ? ui::WindowResizing::Resizable : ui::WindowResizing::Fixed;
    options.fullscreen = description.start_fullscreen;
    options.borderless = description.borderless;
    options.high_dpi = description.high_dpi;
    // The window first: without a display nothing else should be touched.
    auto window = ui::SdlWindow::create(options);
    if (!window)
        return fail(window.error());
    // The first frame's fonts load while the document does.
    auto fonts = ui::FontWarmup::start((*window)->scale_factor());

    // Declared before the application, which adopts its action host, so that it is destroyed after
    // it on every way out.
    app::App host(description.app_id);
    if (description.action_registry_hook)
        description.action_registry_hook(host);
    if (!description.document_store_hook)
        return fail("the application has no document store");
    auto store = description.document_store_hook(persist::AppKey { description.app_id }, persist::Options {});
    if (!store)
        return fail(store.error().message);
    if (!description.factory)
        return fail("the application has no factory");
    std::unique_ptr<ui::App> application = description.factory();
    if (!application)
        return fail("the application could not be created");
    application->adopt_action_host(host.action_host());

    // May come back empty; the frame loop is then handed a null pointer.
    auto sync = start_document_sync(**store);
    if (sync) {
        // Wakes the window's event wait from a network thread.
        sync->set_waker([] {
            // The event carries no data; its arrival alone ends the wait. SDL allows events to be
            // pushed from other threads.
            SDL_Event event {};
            event.type = SDL_USEREVENT;
            SDL_PushEvent(&event);
        });
    }

    // Screen readers, when the desktop has an accessibility bus.
    auto accessibility = a11y::Bridge::start(*application, **window, options.title);
    // Other software reaches the application from here on; its requests
    // wake the window's event wait.
    auto bus = AppBus::start(description.app_id, host.action_host(), [w = (*window).get()] { w->wake(); });

    // Before run_frames, because the warm-up holds the fonts for its first frame.
    fonts.adopt();
    LoopEnd end = run_frames(
        description, **window, **store, *application, theme, sync.get(), accessibility.get(), bus.get());
    // The order matters: the bus uses the action host and the window, accessibility the
    // application and the window, and sync the store. Each stops while what it was given still
    // exists; the store and the window go last, when the function returns.
    bus.reset();
    accessibility.reset();
    sync.reset();
    application.reset();
    if (description.on_shutdown)
        description.on_shutdown();
    // Any end of the loop other than Closed becomes a failing status.
    return end == LoopEnd::Closed ? 0 : 1;
}

// Runs until SIGINT or SIGTERM, then saves and closes the document.
int run_headless(LaunchDescription const& description)
{
    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals arrive only through the descriptor.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Without the block, SIGINT or SIGTERM would take its default action and kill the process
    // before the document could be saved.
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0)
        return fail("cannot block stop signals");
    // Becomes readable when a stop signal is pending, which lets the loop wait on it like any
    // other descriptor. It is a plain int, so each return from here on has to close it by hand.
    int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0)
        return fail("cannot watch stop signals");

    app::App host(description.app_id);
    if (description.action_registry_hook)
        description.action_registry_hook(host);
    if (!description.document_store_hook || !description.factory) {
        ::close(stop_fd);
        return fail("the application has no document store or no factory");
    }
    auto store = description.document_store_hook(persist::AppKey { description.app_id }, persist::Options {});
    if (!store) {
        ::close(stop_fd);
        return fail(store.error().message);
    }
    std::unique_ptr<ui::App> application = description.factory();
    if (!application) {
        ::close(stop_fd);
        return fail("the application could not be created");
    }
    application->adopt_action_host(host.action_host());
    auto sync = start_document_sync(**store);
    // There is no window to wake, so the bus gets an empty callback and sync no waker.
    auto bus = AppBus::start(description.app_id, host.action_host(), {});
    LoopEnd end = run_headless_frames(**store, *application, sync.get(), stop_fd, bus.get());
    // The loop has returned, so nothing reads stop_fd any more. Sync goes before the application,
    // as in the interactive run.
    bus.reset();
    ::close(stop_fd);
    sync.reset();
    application.reset();
    if (description.on_shutdown)
        description.on_shutdown();
    return end == LoopEnd::Closed ? 0 : 1;
}

// Only the exact value "light" changes anything; an unset variable or any other text leaves the
// defaults, dark at scale 1.
ThemeSettings theme_from_environment()
{
    ThemeSettings theme;
    char const* value = std::getenv("VUMA_UI_THEME");
    if (value && std::string_view(value) == "light")
        theme.scheme = ui::ColorScheme::Light;
    return theme;
}

} // namespace

// A scale of zero, below zero or NaN fails the comparison and becomes 1. parse lets none of these
// through, but a request can also be built without it.
ui::Theme shot_theme(ScreenshotRequest const& request)
{
    float scale = request.theme.scale > 0 ? request.theme.scale : 1.0f;
    return ui::Theme::for_scheme(request.theme.scheme, scale);
}

int run_with_arguments(LaunchDescription const& description, std::vector<std::string> const& arguments)
{
    auto command = parse(arguments);
    if (!command)
        return fail(command.error());
    switch (command->mode) {
    case Mode::Interactive:
        return run_interactive(description, theme_from_environment());
    case Mode::Headless:
        return run_headless(description);
    case Mode::OneShot: {
        // Filled by position, so the order must match the fields of ScreenshotRequest: output,
        // scene, size, theme.
        ScreenshotRequest request { command->output, command->scene, command->size, command->theme };
        return take_screenshot(description, request);
    }
    case Mode::AllShots: {
        int status = 0;
        for (auto const& scene : description.screenshot_scenes) {
            // With --screenshots out, a scene named "inbox" goes to out/inbox.png.
            ScreenshotRequest request { command->directory / (scene + ".png"), scene, command->size, command->theme };
            // One failing scene does not stop the others; the status reports it.
            if (take_screenshot(description, request) != 0)
                status = 1;
        }
        return status;
    }
    }
    // Reached only if mode holds none of the enumerators, since each case returns.
    return 1;
}

// Returns only on success. std::exit runs the exit handlers but does not unwind the stack, so the
// caller's locals are not destroyed on failure.
int run_or_exit(LaunchDescription description)
{
    int status = run_with_arguments(description, process_arguments());
    if (status != 0)
        std::exit(status);
    return 0;
}

} // namespace shell
