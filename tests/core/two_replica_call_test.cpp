// Two replicas in one call over loopback QUIC, with the real pipelines,
// encoder and decoder: GStreamer's in-process elements stand in for the
// microphone, camera and speakers (tests/support/test_media_devices.h), so
// the product's pipeline descriptions run unchanged.

#include "src/calls/quic_media_transport.h"
#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/document/readers.h"
#include "src/ui/call_stage_view.h"
#include "tests/support/scripted_screen_source.h"
#include "tests/support/test_media_devices.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

namespace core {
namespace {

using namespace std::chrono_literals;

std::optional<std::string>& skip_reason()
{
    static std::optional<std::string> reason = test_support::use_test_media_devices();
    return reason;
}

std::unique_ptr<ChatApp> replica(std::string const& id, std::string const& name)
{
    calls::QuicMediaTransportOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto transport = calls::QuicMediaTransport::create(std::move(options));
    EXPECT_TRUE(transport);
    return ChatApp::create_live(LocalIdentity { id, name, name.substr(0, 2), 3 },
        transport ? std::move(*transport) : nullptr);
}

// The power of `frequency` in the samples (Goertzel).
double power_at(std::vector<float> const& samples, double frequency, double rate)
{
    double k = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// What B's playback decoded: the samples coming out of its Opus decoder.
class DecodedAudio {
public:
    bool attach(calls::AudioPlayback& playback)
    {
        GstElement* decoder = nullptr;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(playback.pipeline.get()));
        GValue item = G_VALUE_INIT;
        while (!decoder && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            auto* factory = gst_element_get_factory(element);
            if (factory && std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "opusdec")
                decoder = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        if (!decoder)
            return false;
        GstPad* pad = gst_element_get_static_pad(decoder, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &DecodedAudio::on_buffer, this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(decoder);
        return true;
    }

    std::vector<float> samples()
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* audio = static_cast<DecodedAudio*>(self);
        GstMapInfo map;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // opusdec gives interleaved signed 16-bit samples.
            std::lock_guard lock(audio->m_mutex);
            auto const* pcm = reinterpret_cast<std::int16_t const*>(map.data);
            for (std::size_t i = 0; i < map.size / 2; ++i)
                audio->m_samples.push_back(static_cast<float>(pcm[i]) / 32768.0f);
            gst_buffer_unmap(buffer, &map);
        }
        return GST_PAD_PROBE_OK;
    }

    std::mutex m_mutex;
    std::vector<float> m_samples;
};

// The RGB of a decoded picture held by the renderer (opaque, so cairo's
// premultiplied pixels are the straight ones).
std::vector<std::uint8_t> rgb_of(ui::Image const& image)
{
    auto* surface = image.surface();
    cairo_surface_flush(surface);
    auto const* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y) {
        auto const* row = reinterpret_cast<std::uint32_t const*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width(); ++x) {
            out.push_back(static_cast<std::uint8_t>(row[x] >> 16));
            out.push_back(static_cast<std::uint8_t>(row[x] >> 8));
            out.push_back(static_cast<std::uint8_t>(row[x]));
        }
    }
    return out;
}

double psnr(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& rgba)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j + 2 < rgba.size(); i += 3, j += 4) {
        for (int c = 0; c < 3; ++c) {
            double d = static_cast<double>(a[i + c]) - rgba[j + c];
            sum += d * d;
            ++n;
        }
    }
    double mse = sum / static_cast<double>(std::max<std::size_t>(n, 1));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class TwoReplicaCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (skip_reason())
            GTEST_SKIP() << *skip_reason();
        a = replica("u_ana", "Ana");
        b = replica("u_ben", "Ben");
        ASSERT_TRUE(a && b && a->media && b->media);
        a->pump(doc_a);
        doc_a.commit();
        ASSERT_TRUE(doc_b.merge(doc_a));
        frame();
    }

    // One frame on each side, and what each wrote reaches the other, as
    // document sync delivers it.
    void frame()
    {
        a->pump(doc_a);
        b->pump(doc_b);
        doc_a.commit();
        doc_b.commit();
        ASSERT_TRUE(doc_a.merge(doc_b));
        ASSERT_TRUE(doc_b.merge(doc_a));
    }

    bool frames_until(std::function<bool()> const& done, std::chrono::seconds limit = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            frame();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    crdt::Document doc_a;
    crdt::Document doc_b;
    std::unique_ptr<ChatApp> a;
    std::unique_ptr<ChatApp> b;
};

TEST_F(TwoReplicaCall, ToneAndPictureFromOneSideArriveDecodedOnTheOther)
{
    test_support::TestMicrophoneTone tone(440);
    test_support::TestCameraPattern camera;
    ASSERT_TRUE(tone.playing() && camera.playing());

    // Only Ana sends: Ben listens with his microphone and camera off.
    toggle_mute(*b);
    toggle_audio_only(*b);
    join_call(*a, "c_lounge");
    join_call(*b, "c_lounge");
    frame();
    ASSERT_EQ(document::read_voice_members(doc_a, "c_lounge").size(), 2u);

    // The picture Ben decodes is the camera's picture.
    ASSERT_TRUE(frames_until([&] { return b->call_media.camera_frames.contains("u_ana"); }))
        << "no camera picture from Ana reached Ben";
    auto reference = calls::launch_video_pipeline(calls::camera_pipeline_description(640, 480), 640, 480);
    ASSERT_TRUE(reference);
    std::optional<std::vector<std::uint8_t>> source;
    ASSERT_TRUE(frames_until([&] { return (source = calls::pull_frame(*reference)).has_value(); }));
    // A few more frames: the encoder's first pictures are still settling.
    for (int i = 0; i < 30; ++i)
        frame();
    auto const& picture = *b->call_media.camera_frames.at("u_ana");
    EXPECT_EQ(picture.width(), 640);
    EXPECT_EQ(picture.height(), 480);
    double quality = psnr(rgb_of(picture), *source);
    EXPECT_GT(quality, 30.0) << quality << " dB";

    // The tone Ben hears is the tone Ana's microphone took.
    ASSERT_TRUE(frames_until([&] { return b->call_media.playback.has_value(); })) << "no audio reached Ben";
    DecodedAudio decoded;
    ASSERT_TRUE(decoded.attach(*b->call_media.playback));
    ASSERT_TRUE(frames_until([&] { return decoded.samples().size() > 48000; })) << "Ben's playback decoded nothing";
    auto samples = decoded.samples();
    std::vector<float> tail(samples.end() - 24000, samples.end());
    double best = 0;
    double best_frequency = 0;
    for (double f = 300; f <= 600; f += 1) {
        double p = power_at(tail, f, 48000);
        if (p > best) {
            best = p;
            best_frequency = f;
        }
    }
    EXPECT_NEAR(best_frequency, 440, 5);

    // Muting Ana stops her audio at Ben's.
    toggle_mute(*a);
    for (int i = 0; i < 20; ++i)
        frame();
    auto stamp = b->call_media.playback->next_timestamp_ms;
    for (int i = 0; i < 30; ++i) {
        frame();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(b->call_media.playback->next_timestamp_ms, stamp);
    EXPECT_FALSE(a->call_media.microphone);

    // Leaving empties what the call held, on both sides.
    leave_call(*a);
    frame();
    frame();
    EXPECT_TRUE(a->call_media.empty());
    EXPECT_FALSE(b->call_media.camera_frames.contains("u_ana"));
    EXPECT_FALSE(b->call_media.camera_decoders.contains("u_ana"));
    leave_call(*b);
    frame();
    EXPECT_TRUE(b->call_media.empty());
}

// A screen as the desktop's PipeWire node would give it: a live pattern
// at the size the sender expects.
std::string test_screen(portal::ScreenGrant const& grant)
{
    return "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=RGBA,width=" + std::to_string(grant.width)
        + ",height=" + std::to_string(grant.height)
        + ",framerate=30/1 ! appsink name=sink sync=false max-buffers=2 drop=true";
}

bool sharing_in(crdt::Document const& doc, std::string const& user)
{
    for (auto const& m : document::read_voice_members(doc, "c_lounge")) {
        if (m.user == user)
            return m.sharing;
    }
    return false;
}

TEST_F(TwoReplicaCall, AScreenSharedOnOneSideIsFeaturedOnTheOtherUntilItsSenderFails)
{
    auto source = std::make_unique<test_support::ScriptedScreenSource>();
    auto* screen = source.get();
    a->screen_source = std::move(source);
    a->screen_pipeline = test_screen;
    toggle_mute(*a);
    toggle_audio_only(*a);
    toggle_mute(*b);
    toggle_audio_only(*b);
    join_call(*a, "c_lounge");
    join_call(*b, "c_lounge");
    frame();

    toggle_screen_share(*a);
    EXPECT_FALSE(a->call.sharing); // the desktop answers through the pump
    ASSERT_TRUE(frames_until([&] { return a->call.sharing; })) << a->call_status.value_or("");
    EXPECT_TRUE(sharing_in(doc_b, "u_ana"));

    // Ben's stage features Ana's screen.
    ASSERT_TRUE(frames_until([&] { return b->call_media.screen_frames.contains("u_ana"); }))
        << "no screen picture from Ana reached Ben";
    auto const& picture = *b->call_media.screen_frames.at("u_ana");
    EXPECT_EQ(picture.width(), 1280);
    EXPECT_EQ(picture.height(), 960);
    // Who presents, as Ben's stage reads it from his document.
    auto members = document::read_voice_members(doc_b, "c_lounge");
    auto tiles = chat_ui::call_tiles("u_ben", {}, b->call, members);
    auto featured = chat_ui::presenter(tiles);
    ASSERT_TRUE(featured);
    EXPECT_EQ(featured->user, "u_ana");

    // A sender that cannot take the screen's pictures ends the share, says
    // why, and the next pump tells everyone.
    a->call_media.screen_sender = callstream::VideoStreamSender::create(640, 480, 30).value();
    ASSERT_TRUE(frames_until([&] { return !a->call.sharing; }));
    ASSERT_TRUE(a->call_status);
    EXPECT_TRUE(a->call_status->starts_with("Screen sharing stopped: ")) << *a->call_status;
    frame();
    EXPECT_FALSE(sharing_in(doc_b, "u_ana"));
    EXPECT_FALSE(a->call_media.screen);
    EXPECT_GE(screen->cancels, 1); // the desktop's cast ends too

    // A screen that cannot be captured does not start sharing at all.
    a->screen_pipeline = [](portal::ScreenGrant const&) { return std::string("no-such-element-here"); };
    toggle_screen_share(*a);
    ASSERT_TRUE(frames_until([&] { return !a->pending_screen; }));
    EXPECT_FALSE(a->call.sharing);
    EXPECT_FALSE(sharing_in(doc_b, "u_ana"));
    EXPECT_EQ(a->call_status, "Screen sharing stopped: the screen could not be captured");
}

// Starting the capture of a granted screen may take seconds (PipeWire waits
// for the desktop's stream). The call and the window go on meanwhile, the
// share shows as starting and nobody is told of it; a share withdrawn, or a
// call left, before its capture runs never presents.
TEST_F(TwoReplicaCall, AScreenStartsCapturingWithoutHoldingUpTheCall)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int starts = 0;
        bool waited_out = false;
    };
    auto gate = std::make_shared<Gate>();
    auto source = std::make_unique<test_support::ScriptedScreenSource>();
    auto* screen = source.get();
    a->screen_source = std::move(source);
    a->screen_pipeline = test_screen;
    a->launch_screen_pipeline = [gate](std::string const& description, std::uint32_t width, std::uint32_t height) {
        {
            std::unique_lock lock(gate->mutex);
            ++gate->starts;
            // Only the test's own thread opens the gate; a window that
            // waited for this start would keep it shut until the time runs out.
            if (!gate->opened.wait_for(lock, 10s, [&] { return gate->open; }))
                gate->waited_out = true;
        }
        return calls::launch_video_pipeline(description, width, height);
    };
    auto starts = [&] {
        std::lock_guard lock(gate->mutex);
        return gate->starts;
    };
    toggle_mute(*a);
    toggle_audio_only(*a);
    join_call(*a, "c_lounge");
    join_call(*b, "c_lounge");
    frame();

    // Withdrawn while its capture starts.
    toggle_screen_share(*a);
    ASSERT_TRUE(frames_until([&] { return starts() == 1; }));
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_TRUE(a->pending_screen);
    EXPECT_TRUE(a->is_busy());
    EXPECT_FALSE(a->call.sharing);
    EXPECT_FALSE(sharing_in(doc_b, "u_ana"));
    int cancels = screen->cancels;
    toggle_screen_share(*a);
    EXPECT_FALSE(a->pending_screen);
    EXPECT_GT(screen->cancels, cancels);

    // Left with the call while its capture starts.
    toggle_screen_share(*a);
    ASSERT_TRUE(frames_until([&] { return starts() == 2; }));
    leave_call(*a);
    EXPECT_FALSE(a->pending_screen);
    join_call(*a, "c_lounge");

    // The third one is let through, along with the two given up on.
    toggle_screen_share(*a);
    ASSERT_TRUE(frames_until([&] { return starts() == 3; }));
    frame();
    EXPECT_FALSE(a->call.sharing);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    ASSERT_TRUE(frames_until([&] { return a->call.sharing && a->dropped_screen_launches.empty(); }))
        << a->call_status.value_or("");
    EXPECT_TRUE(a->call_media.screen);
    EXPECT_FALSE(a->pending_screen);
    frame();
    EXPECT_TRUE(sharing_in(doc_b, "u_ana"));
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->waited_out);
}

} // namespace
} // namespace core
