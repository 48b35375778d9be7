// Opening the app on a big workspace, as its user sees it, and closing it.
// Realistic workspace documents of 1 000, 20 000 and 100 000 messages; the
// local user is one of their 40 people.
//
//   - cold_open: read the file's bytes, load the document, make the live
//     app, first pump, set up the drawing surface, first layout and draw at
//     1280 × 800: the time until the first frame is on screen;
//   - cold_open_store: the same, with the document opened through the
//     file store (on a copy in a temporary folder) as the framework does;
//   - quit: after a session's first frame and one key typed into the
//     composer, the store's save of that frame's changes and its close,
//     which compacts the file.
//
// Every iteration runs in a process of its own, forked from this small one,
// so nothing is warm but the page cache and the peak memory (VmHWM) is that
// of one open. Each phase is reported in ms (average over the iterations)
// and the time of the benchmark is the phases' sum; cpu_ms is their CPU
// time. The CPU column is this parent process's, which only waits.

#include "bench/support/app_frame.h"
#include "bench/support/clock.h"
#include "bench/support/realistic_workspace.h"
#include "src/platform/persist/file_document_store.h"
#include "src/platform/shell/large_pages.h"
#include "src/platform/ui/font_warmup.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using bench_support::OffscreenWindow;

// What one cold run reports, passed from the child process as raw bytes.
struct Phases {
    double read_ms = 0;
    double load_ms = 0;
    double store_open_ms = 0;
    double app_ms = 0;
    double pump_ms = 0;
    double window_ms = 0;
    double frame_ms = 0;
    double save_frame_ms = 0;
    double close_ms = 0;
    double cpu_ms = 0; // CPU time of the timed phases, all threads
    double peak_mib = 0;
    double file_mib = 0;
    double messages_shown = 0;
};

using bench_support::cpu_now_ms;
using bench_support::now_ms;

// CPU time of the timed phases of this process. On a machine shared with
// other work the wall time of a phase moves with the load; this does less.
double g_cpu_ms = 0;

// Times `step`, adding the milliseconds to `into`.
template <typename Step>
void timed(double& into, Step&& step)
{
    double start = now_ms();
    double cpu_start = cpu_now_ms();
    step();
    into += now_ms() - start;
    g_cpu_ms += cpu_now_ms() - cpu_start;
}

double peak_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Runs `run` in a child process and returns what it measured.
template <typename Run>
Phases in_fresh_process(Run&& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        base::stop("bench: pipe failed");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        base::stop("bench: fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        // The peak of this process alone, not of what it was forked from.
        std::ofstream("/proc/self/clear_refs") << "5";
        Phases phases = run();
        phases.cpu_ms = g_cpu_ms;
        auto written = ::write(fds[1], &phases, sizeof phases);
        ::_exit(written == sizeof phases ? 0 : 1);
    }
    ::close(fds[1]);
    Phases phases;
    auto got = ::read(fds[0], &phases, sizeof phases);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != sizeof phases || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        base::stop("bench: a cold-open process failed");
    return phases;
}

// The document file of that size, built (in a process of its own, so this
// one stays small) the first time it is asked for.
std::filesystem::path document_file(int messages)
{
    static std::set<int> ready;
    if (!ready.contains(messages)) {
        in_fresh_process([&] {
            bench_support::realistic_workspace_file(messages);
            return Phases {};
        });
        ready.insert(messages);
    }
    return bench_support::realistic_workspace_path(messages);
}

// A copy of the document file in a fresh temporary folder, as the data
// folder the store opens.
struct TempCopy {
    std::filesystem::path dir;
    std::filesystem::path file;

    explicit TempCopy(std::filesystem::path const& from)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vuma-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            base::stop("bench: mkdtemp failed");
        dir = pattern;
        file = dir / "document.automerge";
        std::filesystem::copy_file(from, file);
    }
    ~TempCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

std::unique_ptr<persist::FileDocumentStore> open_store(std::filesystem::path const& file)
{
    auto store = persist::FileDocumentStore::create(file, persist::Options {});
    if (!store)
        base::stop("bench: the store did not open");
    return std::move(*store);
}

// From a loaded document to the first frame on screen.
// The fonts load on a thread of their own from the start, as the app does,
// and the window adopts them before its text renderer is made.
void first_frame(crdt::Document& doc, Phases& phases, std::unique_ptr<core::ChatApp>& app,
    std::unique_ptr<OffscreenWindow>& window, ui::FontWarmup& fonts)
{
    timed(phases.app_ms, [&] { app = bench_support::live_app(bench_support::realistic_local_person()); });
    timed(phases.pump_ms, [&] { app->pump(doc); });
    timed(phases.window_ms, [&] {
        fonts.adopt();
        window = std::make_unique<OffscreenWindow>();
    });
    timed(phases.frame_ms, [&] { window->layout_and_draw(*app); });
    phases.messages_shown = static_cast<double>(app->lists.current_messages.size());
    phases.peak_mib = peak_mib();
}

Phases cold_open(std::filesystem::path const& file)
{
    Phases phases;
    auto fonts = ui::FontWarmup::start(1.0f);
    std::vector<std::uint8_t> bytes;
    timed(phases.read_ms, [&] { bytes = bench_support::read_whole_file(file); });
    phases.file_mib = static_cast<double>(bytes.size()) / (1 << 20);
    std::optional<crdt::Document> doc;
    timed(phases.load_ms, [&] {
        auto loaded = crdt::Document::load(bytes);
        if (!loaded)
            base::stop("bench: the document did not load");
        doc = std::move(loaded->document);
        // The bytes are not needed once loaded.
        bytes = {};
    });
    std::unique_ptr<core::ChatApp> app;
    std::unique_ptr<OffscreenWindow> window;
    first_frame(*doc, phases, app, window, fonts);
    return phases;
}

Phases cold_open_store(std::filesystem::path const& file)
{
    TempCopy copy(file);
    Phases phases;
    auto fonts = ui::FontWarmup::start(1.0f);
    phases.file_mib = static_cast<double>(std::filesystem::file_size(copy.file)) / (1 << 20);
    std::unique_ptr<persist::FileDocumentStore> store;
    timed(phases.store_open_ms, [&] { store = open_store(copy.file); });
    std::unique_ptr<core::ChatApp> app;
    std::unique_ptr<OffscreenWindow> window;
    first_frame(store->document(), phases, app, window, fonts);
    return phases;
}

Phases quit(std::filesystem::path const& file)
{
    TempCopy copy(file);
    auto store = open_store(copy.file);
    auto& doc = store->document();
    auto app = bench_support::live_app(bench_support::realistic_local_person());
    OffscreenWindow window;
    app->pump(doc);
    window.layout_and_draw(*app);
    if (!store->save_frame())
        base::stop("bench: save failed");
    // The session's last frame: a key typed into the composer (a draft).
    app->handle_event(ui::Event::text_input("k"));
    app->pump(doc);
    window.layout_and_draw(*app);

    Phases phases;
    timed(phases.save_frame_ms, [&] {
        if (!store->save_frame())
            base::stop("bench: save failed");
    });
    timed(phases.close_ms, [&] {
        if (!store->close())
            base::stop("bench: close failed");
    });
    phases.file_mib = static_cast<double>(std::filesystem::file_size(copy.file)) / (1 << 20);
    phases.peak_mib = peak_mib();
    return phases;
}

void report(benchmark::State& state, Phases const& sum, double peak, double iterations)
{
    // Every benchmark reports every counter (0 for a phase it does not
    // have), so the runs print as one table.
    auto average = [&](char const* name, double value) { state.counters[name] = value / iterations; };
    average("read_ms", sum.read_ms);
    average("load_ms", sum.load_ms);
    average("store_open_ms", sum.store_open_ms);
    average("app_ms", sum.app_ms);
    average("pump_ms", sum.pump_ms);
    average("window_ms", sum.window_ms);
    average("frame_ms", sum.frame_ms);
    average("save_frame_ms", sum.save_frame_ms);
    average("close_ms", sum.close_ms);
    average("cpu_ms", sum.cpu_ms);
    average("file_MiB", sum.file_mib);
    average("shown", sum.messages_shown);
    state.counters["peak_MiB"] = peak;
}

void run_cold(benchmark::State& state, int messages, Phases (*open)(std::filesystem::path const&))
{
    auto file = document_file(messages);
    Phases sum;
    double peak = 0;
    for (auto _ : state) {
        Phases p = in_fresh_process([&] { return open(file); });
        double total = p.read_ms + p.load_ms + p.store_open_ms + p.app_ms + p.pump_ms + p.window_ms + p.frame_ms
            + p.save_frame_ms + p.close_ms;
        state.SetIterationTime(total / 1000);
        sum.read_ms += p.read_ms;
        sum.load_ms += p.load_ms;
        sum.store_open_ms += p.store_open_ms;
        sum.app_ms += p.app_ms;
        sum.pump_ms += p.pump_ms;
        sum.window_ms += p.window_ms;
        sum.frame_ms += p.frame_ms;
        sum.save_frame_ms += p.save_frame_ms;
        sum.close_ms += p.close_ms;
        sum.cpu_ms += p.cpu_ms;
        sum.file_mib += p.file_mib;
        sum.messages_shown += p.messages_shown;
        peak = std::max(peak, p.peak_mib);
    }
    report(state, sum, peak, static_cast<double>(state.iterations()));
}

void register_size(int messages)
{
    // A cold open of 100 000 messages takes seconds; fewer runs there.
    int iterations = messages >= 100000 ? 2 : 3;
    auto add = [&](char const* name, Phases (*open)(std::filesystem::path const&)) {
        std::string full = std::string(name) + "/" + std::to_string(messages);
        benchmark::RegisterBenchmark(full.c_str(),
            [messages, open](benchmark::State& state) { run_cold(state, messages, open); })
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add("cold_open", cold_open);
    add("cold_open_store", cold_open_store);
    add("quit", quit);
}

} // namespace

int main(int argc, char** argv)
{
    // The heap the app runs with (see large_pages.h).
    shell::start_with_large_pages();
    for (int messages : { 1000, 20000, 100000 })
        register_size(messages);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
