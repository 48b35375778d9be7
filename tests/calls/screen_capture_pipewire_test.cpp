// The screen capture as a call runs it, on a real PipeWire daemon of the
// test's own (private_pipewire.h): a GStreamer pipeline in this process
// publishes a test pattern as a video node, the way a compositor publishes a
// shared screen, and the call's capture pipeline reads that node.

#include "src/calls/media_pipelines.h"
#include "src/platform/callstream/video_stream_receiver.h"
#include "src/platform/callstream/video_stream_sender.h"
#include "tests/calls/private_pipewire.h"
#include "tests/support/scoped_env.h"
#include "tests/support/synthetic_video.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace calls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pipewire_test::PrivatePipeWire;

constexpr std::uint32_t width = screen_frame_width;
constexpr std::uint32_t height = screen_frame_height;

// videotestsrc's SMPTE pattern: seven colour bars across the top two
// thirds, left to right.
struct Bar {
    char const* name;
    bool red, green, blue;
};
constexpr Bar smpte_bars[] = {
    { "white", true, true, true },
    { "yellow", true, true, false },
    { "cyan", false, true, true },
    { "green", false, true, false },
    { "magenta", true, false, true },
    { "red", true, false, false },
    { "blue", false, false, true },
};

// Whether an RGBA picture shows the seven bars, judged at the middle of each.
// A channel is on above 150 and off below 60 (the bars are at 255 and 0),
// which leaves room for scaling and coding but not for swapped channels or
// a picture of something else.
testing::AssertionResult shows_smpte_bars(std::span<std::uint8_t const> rgba, std::uint32_t w, std::uint32_t h)
{
    if (rgba.size() != std::size_t(w) * h * 4)
        return testing::AssertionFailure() << rgba.size() << " bytes for a " << w << "x" << h << " picture";
    std::string wrong;
    for (std::uint32_t i = 0; i < std::size(smpte_bars); ++i) {
        std::uint32_t const cx = (2 * i + 1) * w / 14, cy = h / 3;
        int sum[3] = {};
        for (std::uint32_t y = cy - 4; y <= cy + 4; ++y)
            for (std::uint32_t x = cx - 4; x <= cx + 4; ++x)
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgba[(std::size_t(y) * w + x) * 4 + c];
        Bar const& bar = smpte_bars[i];
        bool const wanted[3] = { bar.red, bar.green, bar.blue };
        bool right = true;
        for (int c = 0; c < 3; ++c) {
            int const mean = sum[c] / 81;
            right = right && (wanted[c] ? mean > 150 : mean < 60);
        }
        if (!right) {
            char seen[64];
            std::snprintf(seen, sizeof seen, " (%d, %d, %d)", sum[0] / 81, sum[1] / 81, sum[2] / 81);
            wrong += std::string("\n  bar ") + std::to_string(i + 1) + " should be " + bar.name + " but is" + seen;
        }
    }
    if (!wrong.empty())
        return testing::AssertionFailure() << "not the SMPTE bars:" << wrong;
    return testing::AssertionSuccess();
}

class ScreenCapturePipeWireTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = PrivatePipeWire::unavailable())
            GTEST_SKIP() << *why;
        if (!media_available())
            GTEST_SKIP() << "GStreamer does not initialise";
        for (auto [element, package] : { std::pair { "pipewiresrc", "gstreamer1.0-pipewire" },
                 std::pair { "pipewiresink", "gstreamer1.0-pipewire" },
                 std::pair { "videotestsrc", "gstreamer1.0-plugins-base" } }) {
            GstElementFactory* factory = gst_element_factory_find(element);
            if (!factory)
                GTEST_SKIP() << "no GStreamer element " << element << " (Debian package " << package << ")";
            gst_object_unref(factory);
        }
        m_daemon.emplace();
        if (!m_daemon->failure().empty())
            GTEST_SKIP() << "no private PipeWire daemon: " << m_daemon->failure();
        // GStreamer's PipeWire elements connect when they start, so from
        // here on every one of this process reaches the private daemon.
        for (auto const& [name, value] : m_daemon->client_environment())
            m_env.set(name, value);
    }

    // Publishes a live videotestsrc pattern as a video node called `name`,
    // in a compositor's usual format and not at the capture's size, so the
    // capture converts and scales. The node's id, once it can be linked.
    // Two ways around GStreamer's PipeWire sink of this version (0.3.65):
    // - it is not the graph's driver, as mode=provide would make it: a
    //   driving sink that runs out of buffers waits for one before it starts
    //   the next cycle, and buffers only come back in a cycle, so a capture
    //   that fell behind once would stop for good. The daemon's timer drives.
    // - it keeps no last sample: that extra reference lets PipeWire hand a
    //   buffer back to the source while the sink still holds it, and the
    //   buffer is then freed under both (a crash under load).
    std::optional<std::uint32_t> publish_screen(std::string const& name, char const* pattern)
    {
        std::string const description = std::string("videotestsrc is-live=true pattern=") + pattern
            + " ! video/x-raw,format=BGRx,width=640,height=480,framerate=30/1 ! pipewiresink enable-last-sample=false "
              "stream-properties=\"props,node.name="
            + name + ",media.class=Video/Source\"";
        GError* error = nullptr;
        GstElement* parsed = gst_parse_launch(description.c_str(), &error);
        if (error)
            ADD_FAILURE() << "the publishing pipeline: " << error->message;
        g_clear_error(&error);
        if (!parsed)
            return std::nullopt;
        PipelineRef screen(GST_ELEMENT(gst_object_ref_sink(parsed)));
        if (gst_element_set_state(screen.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            ADD_FAILURE() << "the publishing pipeline did not start";
            return std::nullopt;
        }
        m_screens.push_back(std::move(screen));
        return m_daemon->wait_for_node(name, 10s);
    }

    // The call's capture of `node`, linked the way a session manager would
    // link it, once its first frame came; nothing (after a failure) when it
    // did not start, link or give a frame.
    std::optional<VideoCapture> capture_screen(std::uint32_t node, std::vector<std::uint8_t>* first_frame)
    {
        // PipeWire's source element holds the start until its stream is
        // linked and running, so the link is made alongside, as a session
        // manager would make it from its own process.
        auto linking = std::async(std::launch::async, [this] { return m_daemon->link_capture_stream(20s); });
        auto capture = launch_video_pipeline(screen_pipeline_description(node, width, height), width, height);
        auto linked = linking.get();
        if (!linked) {
            ADD_FAILURE() << "the capture was not linked: " << linked.error();
            return std::nullopt;
        }
        if (!capture) {
            ADD_FAILURE() << "the capture pipeline did not start";
            return std::nullopt;
        }
        if (linked->target != node) {
            ADD_FAILURE() << "the capture asked for node " << linked->target << ", not " << node;
            return std::nullopt;
        }
        std::optional<std::vector<std::uint8_t>> frame;
        for (auto const deadline = Clock::now() + 10s; !frame && Clock::now() < deadline;
             std::this_thread::sleep_for(5ms))
            frame = pull_frame(*capture);
        if (!frame) {
            ADD_FAILURE() << "no frame within 10 s of the link"
                          << (has_failed(capture->pipeline) ? "; the capture pipeline reported an error" : "");
            return std::nullopt;
        }
        *first_frame = std::move(*frame);
        return capture;
    }

    // Declared so that they go in this order: the published screens, the
    // daemon, and last the environment that pointed at it.
    test_support::ScopedEnv m_env;
    std::optional<PrivatePipeWire> m_daemon;
    std::vector<PipelineRef> m_screens;
};

TEST_F(ScreenCapturePipeWireTest, CapturesTheGivenNodeAsRgbaAtTheCallSize)
{
    // Another window shared at the same time: the capture must take the node
    // it is given, not whichever it finds.
    auto other = publish_screen("vuma-test-other-window", "black");
    auto screen = publish_screen("vuma-test-screen", "smpte");
    ASSERT_TRUE(other && screen) << "the published nodes did not appear";

    std::vector<std::uint8_t> frame;
    auto capture = capture_screen(*screen, &frame);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->width, width);
    EXPECT_EQ(capture->height, height);
    ASSERT_EQ(frame.size(), std::size_t(width) * height * 4);
    EXPECT_TRUE(shows_smpte_bars(frame, width, height));

    // Frames keep coming: the screen gives 30 a second, so ten more take a
    // third of a second on an idle machine. The bound allows for a loaded
    // one, not for a capture that stalls after its first buffers.
    int frames = 0;
    for (auto const deadline = Clock::now() + 10s; frames < 10 && Clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        if (auto next = pull_frame(*capture)) {
            ++frames;
            frame = std::move(*next);
        }
    }
    EXPECT_EQ(frames, 10) << "within 10 s";
    EXPECT_TRUE(shows_smpte_bars(frame, width, height)) << "in the last frame";
    EXPECT_FALSE(has_failed(capture->pipeline));
}

TEST_F(ScreenCapturePipeWireTest, CapturedScreenSurvivesTheScreenStream)
{
    auto screen = publish_screen("vuma-test-screen", "smpte");
    ASSERT_TRUE(screen) << "the published node did not appear";
    std::vector<std::uint8_t> first;
    auto capture = capture_screen(*screen, &first);
    ASSERT_TRUE(capture);

    auto created = callstream::VideoStreamSender::create(width, height, 30);
    ASSERT_TRUE(created) << created.error().message;
    callstream::VideoStreamSender sender = std::move(created).value();
    callstream::VideoStreamReceiver receiver;

    // The call's pump, reduced: each frame the capture has is offered at
    // the time it was pulled, and what the sender sends goes straight to a
    // receiver.
    int sent = 0;
    int decoded = 0;
    std::vector<std::uint8_t> source;
    std::optional<callstream::Picture> picture;
    for (auto const deadline = Clock::now() + 10s; decoded < 5 && Clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        auto frame = pull_frame(*capture);
        if (!frame)
            continue;
        auto units = sender.offer_frame(*frame, Clock::now());
        ASSERT_TRUE(units) << units.error().message;
        if (units->empty())
            continue;
        ++sent;
        for (auto const& unit : *units) {
            for (auto& out : receiver.push(unit)) {
                ++decoded;
                picture = std::move(out);
                source = *frame;
            }
        }
    }
    ASSERT_GE(decoded, 5) << "within 10 s";
    EXPECT_EQ(decoded, sent) << "every picture sent is decoded";
    EXPECT_FALSE(receiver.awaiting_key_frame());
    ASSERT_EQ(picture->width, width);
    ASSERT_EQ(picture->height, height);
    EXPECT_TRUE(shows_smpte_bars(picture->rgba, width, height));
    // Flat bars survive the coding almost untouched; only their edges blur.
    EXPECT_GT(synthetic_video::rgb_psnr(source, picture->rgba), 30.0);
}

} // namespace
} // namespace calls
