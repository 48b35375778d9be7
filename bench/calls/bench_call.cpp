// A call as its two sides feel it, with the real pipelines, codecs and
// loopback QUIC. GStreamer's in-process test devices stand in for the
// microphone, camera and speakers (tests/support/test_media_devices.h), so
// the product's pipelines run unchanged, with a live 440 Hz tone and a
// live camera picture.
//   - stage_frame: one frame of the call stage with four camera tiles at
//     1280 × 800, every remote picture replaced as a 30 fps call does;
//   - mouth_to_ear: an Opus packet from the moment A's pump takes it from
//     the microphone to the moment B's pump hands it to playback, each side
//     on its own thread with its own loop (A at the busy frame rate, B
//     woken by its transport's descriptor), as the window runs them;
//   - call_cpu: both sides with camera and microphone for a few seconds:
//     the process's CPU time per side, as a share of one core.

#include "bench/support/app_frame.h"
#include "src/calls/quic_media_transport.h"
#include "src/core/area_effects.h"
#include "src/document/presence_mutations.h"
#include "src/platform/callstream/h264_encoder.h"
#include "tests/support/synthetic_video.h"
#include "tests/support/test_media_devices.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times every frame a side sends and every frame it is handed, by sender
// and sequence: the transport is where a packet leaves one pump and
// reaches the other.
class TimedTransport final : public calls::MediaTransport {
public:
    explicit TimedTransport(std::unique_ptr<calls::MediaTransport> inner)
        : m_inner(std::move(inner))
    {
    }
    bool is_networked() const override { return m_inner->is_networked(); }
    std::optional<std::string> local_ticket() const override { return m_inner->local_ticket(); }
    bool connect_peer(std::string const& ticket) override { return m_inner->connect_peer(ticket); }
    void start_publishing(calls::MediaKind kind) override { m_inner->start_publishing(kind); }
    void stop_publishing(calls::MediaKind kind) override { m_inner->stop_publishing(kind); }
    void note_peer(std::string const& user, uint8_t flags) override { m_inner->note_peer(user, flags); }
    bool send_frame(calls::MediaFrame const& frame) override
    {
        if (frame.kind == 0) {
            std::lock_guard lock(mutex);
            sent[frame.sequence] = Clock::now();
        }
        return m_inner->send_frame(frame);
    }
    std::vector<calls::MediaFrame> drain_frames() override
    {
        auto frames = m_inner->drain_frames();
        auto now = Clock::now();
        std::lock_guard lock(mutex);
        for (auto const& f : frames) {
            if (f.kind == 0)
                received[f.sequence] = now;
        }
        return frames;
    }
    int wake_fd() const override { return m_inner->wake_fd(); }
    std::vector<calls::MediaKind> published_kinds() const override { return m_inner->published_kinds(); }
    std::vector<std::pair<std::string, uint8_t>> known_peers() const override { return m_inner->known_peers(); }

    std::mutex mutex;
    std::map<std::uint64_t, Clock::time_point> sent;
    std::map<std::uint64_t, Clock::time_point> received;

private:
    std::unique_ptr<calls::MediaTransport> m_inner;
};

std::unique_ptr<calls::MediaTransport> loopback_transport()
{
    calls::QuicMediaTransportOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto transport = calls::QuicMediaTransport::create(std::move(options));
    if (!transport)
        base::stop("bench: no loopback media endpoint");
    return std::move(*transport);
}

// Two sides in "Lounge", their documents in step.
struct TwoSides {
    crdt::Document doc_a;
    crdt::Document doc_b;
    TimedTransport* timed_a = nullptr;
    TimedTransport* timed_b = nullptr;
    std::unique_ptr<core::ChatApp> a;
    std::unique_ptr<core::ChatApp> b;

    TwoSides()
    {
        auto ta = std::make_unique<TimedTransport>(loopback_transport());
        auto tb = std::make_unique<TimedTransport>(loopback_transport());
        timed_a = ta.get();
        timed_b = tb.get();
        a = core::ChatApp::create_live({ "u_ana", "Ana", "AN", 2 }, std::move(ta));
        b = core::ChatApp::create_live({ "u_ben", "Ben", "BE", 4 }, std::move(tb));
        a->pump(doc_a);
        doc_a.commit();
        (void)doc_b.merge(doc_a);
        frame();
        core::join_call(*a, "c_lounge");
        core::join_call(*b, "c_lounge");
        // Until the media connections stand: the first frames of each side
        // reach the other.
        for (int i = 0; i < 100; ++i) {
            frame();
            std::this_thread::sleep_for(10ms);
        }
    }

    void frame()
    {
        a->pump(doc_a);
        b->pump(doc_b);
        doc_a.commit();
        doc_b.commit();
        (void)doc_a.merge(doc_b);
        (void)doc_b.merge(doc_a);
    }

    // Each side on its own thread for `length`, as the window runs it.
    void run_apart(std::chrono::milliseconds length)
    {
        std::atomic<bool> stop { false };
        std::thread side_a([&] {
            while (!stop) {
                a->pump(doc_a);
                doc_a.commit();
                std::this_thread::sleep_for(16ms);
            }
        });
        std::thread side_b([&] {
            while (!stop) {
                pollfd fd { b->wake_fd(), POLLIN, 0 };
                ::poll(&fd, 1, 16);
                b->pump(doc_b);
                doc_b.commit();
            }
        });
        std::this_thread::sleep_for(length);
        stop = true;
        side_a.join();
        side_b.join();
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_MouthToEar(benchmark::State& state)
{
    test_support::TestMicrophoneTone tone(440);
    TwoSides sides;
    core::toggle_audio_only(*sides.a);
    core::toggle_audio_only(*sides.b);
    core::toggle_mute(*sides.b);
    std::vector<double> latencies;
    for (auto _ : state) {
        {
            std::lock_guard la(sides.timed_a->mutex);
            std::lock_guard lb(sides.timed_b->mutex);
            sides.timed_a->sent.clear();
            sides.timed_b->received.clear();
        }
        sides.run_apart(3s);
        std::lock_guard la(sides.timed_a->mutex);
        std::lock_guard lb(sides.timed_b->mutex);
        for (auto const& [sequence, at] : sides.timed_a->sent) {
            auto it = sides.timed_b->received.find(sequence);
            if (it != sides.timed_b->received.end())
                latencies.push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
        }
    }
    if (latencies.empty())
        base::stop("bench: no audio crossed the call");
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["packets"] = static_cast<double>(latencies.size());
}

double cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_CallCpu(benchmark::State& state)
{
    test_support::TestMicrophoneTone tone(440);
    test_support::TestCameraPattern camera;
    TwoSides sides;
    double share = 0;
    for (auto _ : state) {
        double cpu = cpu_seconds();
        auto start = Clock::now();
        sides.run_apart(5s);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        share = (cpu_seconds() - cpu) / wall / 2;
    }
    state.counters["cpu_per_side_pct"] = share * 100;
    state.counters["camera_frames_at_b"] = static_cast<double>(sides.b->call_media.camera_frames.size());
}

void BM_StageFrame(benchmark::State& state)
{
    crdt::Document doc;
    auto app = core::ChatApp::create_live({ "u_ana", "Ana", "AN", 2 },
        std::make_unique<calls::SimulatedMediaTransport>());
    app->pump(doc);
    for (auto const* user : { "u_ben", "u_cleo", "u_dia" }) {
        (void)document::add_voice_member(doc, "c_lounge", user);
    }
    // Camera off here: the stage draws pictures the bench puts in place.
    core::toggle_audio_only(*app);
    core::toggle_mute(*app);
    core::join_call(*app, "c_lounge");
    app->call.expanded = true;
    bench_support::OffscreenWindow window;
    window.frame(*app, doc);

    // The local preview shows what the camera sends.
    auto encoder = callstream::H264Encoder::create(640, 480, 30);
    if (!encoder)
        base::stop("bench: no encoder");
    auto still = synthetic_video::camera_frame(640, 480, 0);
    app->call_media.preview.feed_frame(*encoder->encode(still));

    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::map<std::string, std::shared_ptr<ui::Image const>> fresh;
        for (auto const* user : { "u_ben", "u_cleo", "u_dia" })
            fresh[user] = *ui::Image::from_rgba(640, 480, synthetic_video::camera_frame(640, 480, tick++));
        state.ResumeTiming();
        for (auto& [user, image] : fresh)
            app->call_media.camera_frames[user] = image;
        window.layout_and_draw(*app);
    }
    if (!bench_support::region_centre(*app, chat_ui::HitKind::CallLeave))
        base::stop("bench: the stage was not drawn");
}

} // namespace

int main(int argc, char** argv)
{
    if (auto reason = test_support::use_test_media_devices())
        base::stop(("bench: " + *reason).c_str());
    benchmark::RegisterBenchmark("stage_frame/4_tiles", BM_StageFrame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mouth_to_ear", BM_MouthToEar)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("call_cpu", BM_CallCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
