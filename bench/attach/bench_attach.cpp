// Sharing a 20 MB file while the window keeps drawing: the app of one of the
// realistic workspace's people (20 000 messages, open on "general") runs
// frames offscreen at 1280 × 800 while the import worker reads, hashes,
// stores and reads back the file, until the message is posted.
//   - import_frames: every frame from the click until the worker is done.
//     Counters: max_frame_ms (the slowest of them), steady_max_ms (the
//     slowest of as many frames with nothing going on, measured just
//     before), delay_ms (the difference: what the import added to a frame)
//     import_ms (click to posted message) and post_frame_ms (the frame that
//     posts the message: a new message's frame, no longer the import's).

#include "bench/support/app_frame.h"
#include "bench/support/clock.h"
#include "bench/support/realistic_workspace.h"
#include "src/platform/store/fs_blob_store.h"
#include "src/platform/store/global_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using bench_support::now_ms;

void import_frames(benchmark::State& state)
{
    auto dir = std::filesystem::temp_directory_path() / ("vuma-bench-attach-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto blobs = store::FsBlobStore::create(dir / "store", {});
    if (!blobs)
        base::stop("bench: no store");
    store::set_store(*blobs);

    std::mt19937_64 random(7);
    std::vector<char> bytes(20 * 1000 * 1000);
    for (auto& b : bytes)
        b = static_cast<char>(random());

    auto doc = bench_support::load_realistic_workspace(20000);
    auto app = bench_support::live_app(bench_support::realistic_local_person());
    bench_support::OffscreenWindow window;
    for (int i = 0; i < 3; ++i)
        window.frame(*app, doc);

    double worst = 0, steady_worst = 0, delay = 0, import_ms = 0, post_ms = 0;
    int round = 0;
    for (auto _ : state) {
        // A different file each round, so that the store never answers from
        // an earlier copy.
        auto file = dir / ("shared-" + std::to_string(round) + ".bin");
        bytes[0] = static_cast<char>(round++);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        std::vector<double> frames;
        auto start = now_ms();
        if (app->start_import(app->view.current_channel, file.string()) != chat_actions::ImportStart::Started)
            base::stop("bench: import refused");
        double posting = 0;
        while (app->pending_import) {
            auto t0 = now_ms();
            window.frame(*app, doc);
            (app->pending_import ? frames.push_back(now_ms() - t0) : void(posting = now_ms() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(4)); // the rest of a 120 Hz frame
        }
        import_ms = now_ms() - start;
        post_ms = posting;
        state.PauseTiming();
        std::vector<double> steady;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto t0 = now_ms();
            window.frame(*app, doc);
            steady.push_back(now_ms() - t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        worst = *std::max_element(frames.begin(), frames.end());
        steady_worst = *std::max_element(steady.begin(), steady.end());
        delay = std::max(0.0, worst - steady_worst);
        std::filesystem::remove(file);
        state.ResumeTiming();
    }
    state.counters["max_frame_ms"] = worst;
    state.counters["steady_max_ms"] = steady_worst;
    state.counters["delay_ms"] = delay;
    state.counters["import_ms"] = import_ms;
    state.counters["post_frame_ms"] = post_ms;
    store::set_store(nullptr);
    std::filesystem::remove_all(dir);
}
BENCHMARK(import_frames)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
