// Video coding of a call, on moving synthetic content (tests/support/
// synthetic_video.h), each figure the median over its iterations in the
// "median_ms" counter:
//   camera_encode: one 640 x 480 camera picture, RGBA in, access unit out,
//     over a stream with its periodic IDRs (target: under 8 ms);
//   camera_decode: one of those units back to RGBA (target: under 4 ms);
//   rgba_to_i420 / i420_to_rgba: the colour conversions alone at 640 x 480
//     (target: well under 1 ms);
//   screen_send / screen_receive: one 1280 x 960 desktop picture through
//     VideoStreamSender, and its unit through VideoStreamReceiver.
// The encoder runs on one thread, as in a call.

#include "src/platform/callstream/color_convert.h"
#include "src/platform/callstream/h264_decoder.h"
#include "src/platform/callstream/h264_encoder.h"
#include "src/platform/callstream/video_stream_receiver.h"
#include "src/platform/callstream/video_stream_sender.h"
#include "tests/support/synthetic_video.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace callstream;

// An RGBA picture at this size is 640 × 480 × 4 = 1,228,800 bytes, so the 90 camera pictures hold
// about 110 MB for as long as the process runs.
constexpr std::uint32_t camera_width = 640, camera_height = 480;
constexpr std::uint32_t screen_width = 1280, screen_height = 960;
// Three seconds at 30 per second: two IDRs among the pictures, as in a call.
constexpr int camera_frames = 90;
// Fewer than the 90 iterations of the screen benchmarks, so their content goes round three times.
constexpr int screen_frames = 30;

// Built on the first call and shared by every camera benchmark. Each calls it before its timed
// loop, so drawing the pictures stays out of the samples.
std::vector<std::vector<std::uint8_t>> const& camera_pictures()
{
    static auto const pictures = [] {
        std::vector<std::vector<std::uint8_t>> all;
        for (int t = 0; t < camera_frames; ++t)
            all.push_back(synthetic_video::camera_frame(camera_width, camera_height, t));
        return all;
    }();
    return pictures;
}

std::vector<std::vector<std::uint8_t>> const& screen_pictures()
{
    static auto const pictures = [] {
        std::vector<std::vector<std::uint8_t>> all;
        for (int t = 0; t < screen_frames; ++t)
            all.push_back(synthetic_video::screen_frame(screen_width, screen_height, t));
        return all;
    }();
    return pictures;
}

// Times `step(i)` for each iteration i and reports the median.
template <typename Step>
void run_timed(benchmark::State& state, Step step)
{
    std::vector<double> samples;
    std::size_t i = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The index starts at 0 in each run and keeps growing; steps that read from a fixed set
        // wrap it themselves.
        step(i++);
        std::chrono::duration<double> elapsed = Clock::now() - start;
        samples.push_back(elapsed.count());
        // Becomes the reported time because the benchmarks are registered with UseManualTime. The
        // clock was read before the sample was stored, so this bookkeeping is not counted.
        state.SetIterationTime(elapsed.count());
    }
    std::sort(samples.begin(), samples.end());
    // With an even count this takes the upper of the two middle samples: of 270, index 135.
    // Samples are in seconds, hence the factor of 1000.
    if (!samples.empty())
        state.counters["median_ms"] = samples[samples.size() / 2] * 1000;
}

void camera_encode(benchmark::State& state)
{
    auto const& pictures = camera_pictures();
    // One encoder serves the whole run, so later pictures are coded against earlier ones as in a
    // live stream.
    auto encoder = H264Encoder::create(camera_width, camera_height, 30);
    if (!encoder) {
        state.SkipWithError(encoder.error().message.c_str());
        return;
    }
    std::size_t bytes = 0;
    run_timed(state, [&](std::size_t i) {
        auto unit = encoder->encode(pictures[i % pictures.size()]);
        bytes += unit ? unit->size() : 0;
        benchmark::DoNotOptimize(unit);
    });
    // Mean bits per picture, scaled to 30 pictures a second: 1,350,000 bytes over 270 iterations
    // is 5,000 bytes a picture, or 1,200 kbit/s.
    state.counters["kbit_per_s_at_30"] = double(bytes) * 8 * 30 / 1000 / double(state.iterations());
}
BENCHMARK(camera_encode)->UseManualTime()->Iterations(270)->Unit(benchmark::kMillisecond);

void camera_decode(benchmark::State& state)
{
    auto const& pictures = camera_pictures();
    auto encoder = H264Encoder::create(camera_width, camera_height, 30);
    if (!encoder) {
        state.SkipWithError(encoder.error().message.c_str());
        return;
    }
    // Encoded ahead of the timed loop and kept in stream order, since a unit may refer to the
    // pictures before it. After unit 89 the replay returns to unit 0, which a new encoder made
    // with nothing to refer to.
    std::vector<std::vector<std::uint8_t>> units;
    for (auto const& picture : pictures)
        units.push_back(encoder->encode(picture).value());
    H264Decoder decoder;
    run_timed(state, [&](std::size_t i) {
        auto picture = decoder.decode(units[i % units.size()]);
        if (!picture)
            state.SkipWithError("a unit did not decode");
        benchmark::DoNotOptimize(picture);
    });
}
BENCHMARK(camera_decode)->UseManualTime()->Iterations(270)->Unit(benchmark::kMillisecond);

void rgba_to_i420(benchmark::State& state)
{
    auto const& picture = camera_pictures()[0];
    std::vector<std::uint8_t> i420(i420_size(camera_width, camera_height));
    // The planes point into the vector's storage, so it must not be resized while they are in use.
    I420Planes planes = i420_planes(i420.data(), camera_width, camera_height);
    run_timed(state, [&](std::size_t) {
        // The qualifier names the conversion being measured, not this benchmark of the same name.
        callstream::rgba_to_i420(picture.data(), camera_width, camera_height, planes);
        benchmark::DoNotOptimize(i420.data());
    });
}
BENCHMARK(rgba_to_i420)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

void i420_to_rgba(benchmark::State& state)
{
    std::vector<std::uint8_t> i420(i420_size(camera_width, camera_height));
    I420Planes planes = i420_planes(i420.data(), camera_width, camera_height);
    // Fills the input once from a real picture, untimed; the loop then only reads it, through the
    // const view of the same planes.
    callstream::rgba_to_i420(camera_pictures()[0].data(), camera_width, camera_height, planes);
    ConstI420Planes in { planes.y, planes.u, planes.v, planes.y_stride, planes.uv_stride };
    // Widening the first factor makes the whole product a size_t.
    std::vector<std::uint8_t> rgba(std::size_t(camera_width) * camera_height * 4);
    run_timed(state, [&](std::size_t) {
        callstream::i420_to_rgba(in, camera_width, camera_height, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    });
}
BENCHMARK(i420_to_rgba)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

// Every picture is offered one frame interval after the last, so each is sent.
std::vector<std::uint8_t> offer_screen(VideoStreamSender& sender, std::size_t i)
{
    // The picture index wraps but the time does not: call 31 offers picture 1 at 1,054 ms. A step
    // of 34 ms is just over the 33.3 ms interval of 30 per second.
    auto units = sender.offer_frame(screen_pictures()[i % screen_frames],
        Instant {} + i * std::chrono::milliseconds(34));
    // An error, no unit or several units all come back as an empty vector, which screen_send
    // reports as a failure.
    if (!units || units->size() != 1)
        return {};
    return std::move((*units)[0]);
}

void screen_send(benchmark::State& state)
{
    auto sender = VideoStreamSender::create(screen_width, screen_height, 30);
    if (!sender) {
        state.SkipWithError(sender.error().message.c_str());
        return;
    }
    // Called only to build the pictures now; otherwise the first sample would include drawing all
    // 30.
    screen_pictures();
    std::size_t bytes = 0;
    run_timed(state, [&](std::size_t i) {
        auto unit = offer_screen(*sender, i);
        if (unit.empty())
            state.SkipWithError("a picture gave no single unit");
        bytes += unit.size();
    });
    state.counters["kbit_per_s_at_30"] = double(bytes) * 8 * 30 / 1000 / double(state.iterations());
}
BENCHMARK(screen_send)->UseManualTime()->Iterations(90)->Unit(benchmark::kMillisecond);

void screen_receive(benchmark::State& state)
{
    auto sender = VideoStreamSender::create(screen_width, screen_height, 30);
    if (!sender) {
        state.SkipWithError(sender.error().message.c_str());
        return;
    }
    std::vector<std::vector<std::uint8_t>> units;
    // One unit for each of the 90 registered iterations, so the receiver sees a single unbroken
    // stream and the index below never wraps. Raising the iteration count alone would make it
    // replay.
    for (std::size_t i = 0; i < 90; ++i)
        units.push_back(offer_screen(*sender, i));
    VideoStreamReceiver receiver;
    run_timed(state, [&](std::size_t i) {
        auto pictures = receiver.push(units[i % units.size()]);
        if (pictures.size() != 1)
            state.SkipWithError("a unit gave no picture");
        benchmark::DoNotOptimize(pictures);
    });
}
BENCHMARK(screen_receive)->UseManualTime()->Iterations(90)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
