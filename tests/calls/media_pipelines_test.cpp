/*
 * Runs the capture, playback and sound cue pipelines on real GStreamer elements, with test devices
 * in place of a microphone, camera and speaker. Helpers find elements inside a pipeline, watch
 * buffers and events through pad probes, and decode Opus back to samples whose pitch can be
 * measured. GStreamer works on its own threads, so the tests poll with deadlines, and records
 * shared with probes are atomic or locked. Where exact buffers matter, a hand-fed pipeline
 * replaces the live source.
 */
#include "src/calls/media_pipelines.h"

#include "tests/support/test_media_devices.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace calls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Packets = std::vector<std::vector<std::uint8_t>>;

// Puts the test devices in place before each test and skips the test, giving the reason, where
// they cannot be set up. media_available is asked afterwards, and its failure counts as a real
// failure.
class MediaPipelinesTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto problem = test_support::use_test_media_devices())
            GTEST_SKIP() << *problem;
        ASSERT_TRUE(media_available());
    }
};

// Polls the microphone until it has given `count` packets or the time is up.
Packets collect_packets(AudioCapture& microphone, std::size_t count, Clock::duration limit = 10s)
{
    Packets packets;
    auto const deadline = Clock::now() + limit;
    // One pull can bring several packets, so the result may hold more than count; after a timeout
    // it holds fewer, which callers have to test for.
    while (packets.size() < count && Clock::now() < deadline) {
        for (auto& packet : pull_packets(microphone))
            packets.push_back(std::move(packet));
        std::this_thread::sleep_for(5ms);
    }
    return packets;
}

ElementRef child_named(PipelineRef const& pipeline, char const* name)
{
    // gst_bin_get_by_name returns a reference that the caller owns, and ElementRef takes it over.
    // The result is empty when no element has that name.
    return ElementRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), name));
}

// The first element of the pipeline made by the given factory.
ElementRef child_made_by(GstElement* pipeline, char const* factory)
{
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    ElementRef found;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made_by = gst_element_get_factory(element);
        // The reference inside the GValue goes away at the reset below, so the element to be
        // returned needs one of its own.
        if (made_by && g_strcmp0(GST_OBJECT_NAME(made_by), factory) == 0)
            found = ElementRef(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Watches a pad. The probe holds its own reference to the record, so the
// record outlives the pipeline however the test ends.
template <typename T>
void add_probe(GstElement* element, char const* pad_name, GstPadProbeType type, std::shared_ptr<T> record,
    void (*on)(GstPadProbeInfo*, std::type_identity_t<T>&))
{
    // Carries the record and the callback through the single data pointer a probe gets, and is
    // deleted by the destroy callback when the probe is removed. The type_identity_t in the
    // signature keeps T from being deduced from the callback, which lets callers pass a plain
    // lambda.
    struct Probe {
        std::shared_ptr<T> record;
        void (*on)(GstPadProbeInfo*, T&);
    };
    GstPad* pad = gst_element_get_static_pad(element, pad_name);
    gst_pad_add_probe(
        pad, type,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* probe = static_cast<Probe*>(data);
            probe->on(info, *probe->record);
            return GST_PAD_PROBE_OK;
        },
        new Probe { std::move(record), on }, [](gpointer data) { delete static_cast<Probe*>(data); });
    // Gives back the reference from the lookup; the element still owns the pad, and the pad keeps
    // the probe.
    gst_object_unref(pad);
}

// Decodes Opus packets back to 48 kHz mono samples.
std::vector<float> decode_opus(Packets const& packets)
{
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(
        "appsrc name=src format=time caps=audio/x-opus,rate=48000,channels=1,channel-mapping-family=0 ! opusdec ! "
        "audioconvert ! audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=sink sync=false",
        &error);
    // The parser may set an error even when it returns an element, so the error is freed in both
    // cases.
    g_clear_error(&error);
    if (!parsed)
        return {};
    // A parsed pipeline comes with a floating reference; sinking it gives PipelineRef a proper one
    // to release.
    PipelineRef pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
    ElementRef source = child_named(pipeline, "src");
    ElementRef sink = child_named(pipeline, "sink");
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return {};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        GstBuffer* buffer = gst_buffer_new_memdup(packets[i].data(), packets[i].size());
        // Packet i starts at i × 20 ms, so the fourth packet, i = 3, is stamped 60 ms.
        GST_BUFFER_PTS(buffer) = i * 20 * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
        // The push takes ownership of the buffer, which is why it is not released here.
        gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
    }
    // Without the end of the stream, the loop below would sit out its full five-second wait after
    // the last sample.
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));

    std::vector<float> samples;
    // A null sample means the stream has ended or nothing came for five seconds; either way, what
    // was decoded so far is returned.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            auto const* first = reinterpret_cast<float const*>(map.data);
            samples.insert(samples.end(), first, first + map.size / sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    return samples;
}

// Goertzel: the signal's power at one frequency.
double power_at(std::span<float const> samples, double frequency, double rate)
{
    // Each step of the recurrence needs just the two values before it, so one frequency is
    // measured in a single pass without a full Fourier transform.
    double const coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0;
    double before_previous = 0;
    for (float sample : samples) {
        double const current = sample + coefficient * previous - before_previous;
        before_previous = previous;
        previous = current;
    }
    // The result is not divided by the number of samples, so powers compare meaningfully only over
    // the same span.
    return previous * previous + before_previous * before_previous - coefficient * previous * before_previous;
}

// The strongest whole frequency between 100 Hz and 2 kHz.
int dominant_frequency(std::span<float const> samples, double rate)
{
    int best = 0;
    // Starting below zero lets the first frequency win even on pure silence, which then yields
    // 100. Callers must rule out silence before trusting the answer.
    double best_power = -1;
    for (int frequency = 100; frequency <= 2000; ++frequency) {
        double const power = power_at(samples, frequency, rate);
        if (power > best_power) {
            best_power = power;
            best = frequency;
        }
    }
    return best;
}

TEST_F(MediaPipelinesTest, MicrophoneGivesAboutFiftyOpusPacketsASecond)
{
    auto microphone = start_microphone();
    ASSERT_TRUE(microphone);
    // Waiting for the first packet keeps the start-up time out of the count.
    ASSERT_FALSE(collect_packets(*microphone, 1).empty()) << "no packet within 10 s";

    // Count over two seconds once the stream runs: 20 ms packets make 100.
    // The bounds leave room for a slow machine, not for 10 or 40 ms packets.
    std::size_t count = 0;
    auto const end = Clock::now() + 2s;
    while (Clock::now() < end) {
        for (auto const& packet : pull_packets(*microphone)) {
            EXPECT_FALSE(packet.empty());
            ++count;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Packets of 10 ms would give about 200 and packets of 40 ms about 50, both outside these
    // bounds.
    EXPECT_GE(count, 70u);
    EXPECT_LE(count, 130u);
}

TEST_F(MediaPipelinesTest, MicrophoneCarriesTheToneItHears)
{
    test_support::TestMicrophoneTone tone(440);
    ASSERT_TRUE(tone.playing());
    auto microphone = start_microphone();
    ASSERT_TRUE(microphone);
    Packets packets = collect_packets(*microphone, 75); // 1.5 s
    ASSERT_GE(packets.size(), 75u);

    std::vector<float> samples = decode_opus(packets);
    // The last half second, well after the tone reached the microphone.
    ASSERT_GE(samples.size(), 48'000u);
    // Half a second at 48 kHz is 24'000 samples; the size assertion above keeps the subtraction
    // inside the vector. A span this long separates frequencies about 2 Hz apart, finer than the 5
    // Hz tolerance.
    std::span<float const> tail(samples.end() - 24'000, samples.end());
    double energy = 0;
    for (float sample : tail)
        energy += sample * sample;
    // The root mean square shows that there is a signal at all; without it the strongest frequency
    // would mean nothing.
    ASSERT_GT(std::sqrt(energy / tail.size()), 0.05) << "the decoded audio is silent";
    EXPECT_NEAR(dominant_frequency(tail, 48'000), 440, 5);
}

TEST_F(MediaPipelinesTest, CameraGivesRgbaFramesOfTheRequestedSize)
{
    auto camera = launch_video_pipeline(camera_pipeline_description(camera_frame_width, camera_frame_height),
        camera_frame_width, camera_frame_height);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->width, 640u);
    EXPECT_EQ(camera->height, 480u);

    std::optional<std::vector<std::uint8_t>> frame;
    for (auto const deadline = Clock::now() + 10s; !frame && Clock::now() < deadline; std::this_thread::sleep_for(10ms))
        frame = pull_frame(*camera);
    ASSERT_TRUE(frame) << "no frame within 10 s";
    // Four bytes per pixel and no padding between rows: 1'228'800 bytes.
    EXPECT_EQ(frame->size(), 640u * 480u * 4u);
}

TEST_F(MediaPipelinesTest, ScreenDescriptionTargetsTheNodeAtTheGivenSize)
{
    // The lookup returns a reference to the factory; it is dropped at once, since only its
    // presence matters.
    if (GstElementFactory* factory = gst_element_factory_find("pipewiresrc"))
        gst_object_unref(factory);
    else
        GTEST_SKIP() << "no pipewiresrc (gstreamer1.0-pipewire)";
    // Without a PipeWire daemon the pipeline cannot start, so look at it
    // parsed; screen_capture_pipewire_test.cpp runs it on a daemon of its own.
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(screen_pipeline_description(42, 1280, 960).c_str(), &error);
    g_clear_error(&error);
    ASSERT_TRUE(parsed);
    PipelineRef pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));

    ElementRef source = child_made_by(pipeline.get(), "pipewiresrc");
    ASSERT_TRUE(source);
    gchar* path = nullptr;
    g_object_get(source.get(), "path", &path, nullptr);
    // The node number is handed over as text in the path property.
    EXPECT_STREQ(path, "42");
    g_free(path);

    ElementRef filter = child_made_by(pipeline.get(), "capsfilter");
    ASSERT_TRUE(filter);
    GstCaps* caps = nullptr;
    // g_object_get returns the caps with a reference of their own, released once the format has
    // been read; the strings and structure taken from them are valid until then.
    g_object_get(filter.get(), "caps", &caps, nullptr);
    ASSERT_TRUE(caps);
    GstStructure const* format = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    EXPECT_TRUE(gst_structure_get_int(format, "width", &width));
    EXPECT_TRUE(gst_structure_get_int(format, "height", &height));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 960);
    EXPECT_STREQ(gst_structure_get_string(format, "format"), "RGBA");
    gst_caps_unref(caps);

    EXPECT_TRUE(child_made_by(pipeline.get(), "appsink"));
}

// A capture whose samples the test feeds by hand: an appsrc named "feed"
// straight into the appsink. Returns once `bytes` (one buffer each) wait in
// the sink.
std::optional<VideoCapture> capture_holding(std::vector<std::uint8_t> const& bytes)
{
    // The hand-made buffers carry no timestamps, and sync=false lets the sink queue them without
    // regard to the clock.
    auto capture = launch_video_pipeline("appsrc name=feed ! appsink name=sink sync=false", 1, 1);
    if (!capture)
        return std::nullopt;
    // End-of-stream follows the buffers through the same thread, so once it
    // reaches the sink every buffer before it is queued there.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    // The probe has to be in place before anything is fed, or the end-of-stream event could pass
    // unseen and the wait would time out.
    add_probe(capture->sink.get(), "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, reached,
        [](GstPadProbeInfo* info, std::atomic<bool>& eos) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
                eos = true;
        });
    ElementRef feed = child_named(capture->pipeline, "feed");
    for (std::uint8_t byte : bytes)
        gst_app_src_push_buffer(GST_APP_SRC(feed.get()), gst_buffer_new_memdup(&byte, 1));
    gst_app_src_end_of_stream(GST_APP_SRC(feed.get()));
    for (auto const deadline = Clock::now() + 5s; !*reached && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    if (!*reached)
        return std::nullopt;
    return capture;
}

TEST_F(MediaPipelinesTest, PullFrameKeepsOnlyTheNewestWaitingFrame)
{
    auto capture = capture_holding({ 1, 2, 3 });
    ASSERT_TRUE(capture);
    // Buffers 1, 2 and 3 are waiting; one call returns 3 and discards the other two, so the next
    // call finds nothing.
    EXPECT_EQ(pull_frame(*capture), std::vector<std::uint8_t> { 3 });
    EXPECT_FALSE(pull_frame(*capture)) << "the older frames were left waiting";
}

TEST_F(MediaPipelinesTest, PullPacketsTakesEveryWaitingPacketOldestFirst)
{
    auto capture = capture_holding({ 1, 2, 3 });
    ASSERT_TRUE(capture);
    // The same hand-fed pipeline and sink serve as an audio capture, where, unlike video, no
    // waiting buffer may be dropped.
    AudioCapture audio { std::move(capture->pipeline), std::move(capture->sink) };
    EXPECT_EQ(pull_packets(audio), (Packets { { 1 }, { 2 }, { 3 } }));
    EXPECT_TRUE(pull_packets(audio).empty());
}

// Everything written to stderr while it lives.
class StderrCapture {
public:
    // Redirects the file descriptor and not just the C++ stream, so messages that GLib and
    // GStreamer print are caught too. The flush comes first so that text written earlier still
    // goes to the old stderr.
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    // Puts stderr back even if the test never asked for the text; the file is closed after that,
    // when nothing writes to it any more.
    ~StderrCapture()
    {
        restore();
        std::fclose(m_file);
    }

    std::string text()
    {
        // Capturing ends here: restoring flushes what is still buffered into the file before it is
        // read. Later output goes to the real stderr, and a second call returns the same text.
        restore();
        std::string text;
        std::rewind(m_file);
        // The character is held as an int so that a byte of 0xff is not mistaken for EOF.
        for (int c; (c = std::fgetc(m_file)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

private:
    void restore()
    {
        // A negative descriptor means stderr is already back, so the destructor can call this
        // again after text().
        if (m_saved < 0)
            return;
        // Flushing must come before the descriptor is switched, or buffered text would land in the
        // real stderr.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_file = nullptr;
    int m_saved = -1;
};

TEST_F(MediaPipelinesTest, LaunchRefusesWhatItCannotUseWithoutAWord)
{
    StderrCapture stderr_output;
    struct Case {
        char const* why;
        char const* description;
    };
    // The cases fail at successive stages: the first three while parsing, the next three because
    // of what was built, and the last when it is started. A lone element parses to the element
    // itself, not to a pipeline around it.
    for (auto const& [why, description] : {
             Case { "does not parse", "videotestsrc ! ! appsink name=sink" },
             Case { "unknown element", "nosuchelement ! appsink name=sink" },
             Case { "unknown property", "videotestsrc nosuchproperty=1 ! appsink name=sink" },
             Case { "not a pipeline", "appsink name=sink" },
             Case { "no element named sink", "videotestsrc ! appsink" },
             Case { "sink is not an appsink", "videotestsrc ! fakesink name=sink" },
             Case { "cannot start", "filesrc location=/nonexistent/vuma/input ! appsink name=sink" },
         })
        EXPECT_FALSE(launch_video_pipeline(description, 1, 1)) << why;
    EXPECT_EQ(stderr_output.text(), "");
}

TEST_F(MediaPipelinesTest, PlaybackStampsPacketsEveryTwentyMilliseconds)
{
    auto playback = start_playback();
    ASSERT_TRUE(playback);

    // Written by GStreamer's threads and read by the test: the list needs the lock, while the
    // counter can be polled without it.
    struct Seen {
        std::mutex lock;
        std::vector<std::pair<GstClockTime, GstClockTime>> pushed; // timestamp, duration
        std::atomic<int> decoded { 0 };
    };
    auto seen = std::make_shared<Seen>();
    // The probes are added before the first push, so the list holds every buffer that leaves the
    // source.
    add_probe(playback->source.get(), "src", GST_PAD_PROBE_TYPE_BUFFER, seen, [](GstPadProbeInfo* info, Seen& seen) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard guard(seen.lock);
        seen.pushed.emplace_back(GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer));
    });
    // Decoded audio shows that opusdec accepted the source's caps.
    ElementRef decoder = child_made_by(playback->pipeline.get(), "opusdec");
    ASSERT_TRUE(decoder);
    add_probe(decoder.get(), "src", GST_PAD_PROBE_TYPE_BUFFER, seen,
        [](GstPadProbeInfo*, Seen& seen) { ++seen.decoded; });

    push_audio_packet(*playback, {});
    EXPECT_EQ(playback->next_timestamp_ms, 0u) << "an empty packet moved the clock";
    // A 20 ms CELT frame of silence.
    std::vector<std::uint8_t> const packet { 0xf8, 0xff, 0xfe };
    for (int i = 0; i < 3; ++i)
        push_audio_packet(*playback, packet);
    // The field holds the stamp for the next packet: the three packets took 0, 20 and 40, which
    // leaves 60.
    EXPECT_EQ(playback->next_timestamp_ms, 60u);

    for (auto const deadline = Clock::now() + 5s; seen->decoded < 3 && Clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(seen->decoded, 3);
    {
        std::lock_guard guard(seen->lock);
        using Stamp = std::pair<GstClockTime, GstClockTime>;
        // The list must match exactly, which also shows that the empty packet sent no buffer down
        // the pipeline.
        EXPECT_EQ(seen->pushed,
            (std::vector<Stamp> { { 0, 20 * GST_MSECOND }, { 20 * GST_MSECOND, 20 * GST_MSECOND },
                { 40 * GST_MSECOND, 20 * GST_MSECOND } }));
    }
    GstBus* bus = gst_element_get_bus(playback->pipeline.get());
    // Returns at once, with null when no error is waiting; a message that is found belongs to the
    // caller and has to be released.
    GstMessage* failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    EXPECT_EQ(failure, nullptr) << "the playback pipeline stopped on an error";
    if (failure)
        gst_message_unref(failure);
    gst_object_unref(bus);
}

TEST(SoundCuesTest, DisabledCuesPlayNothing)
{
    // Disabled cues build no pipeline, so this test does without the fixture and its devices.
    SoundCues cues(false);
    cues.play_tone(true);
    cues.play_tone(false);
    EXPECT_EQ(cues.last_played(), SoundCue::None);
    EXPECT_EQ(cues.tone_pipeline(), nullptr);
}

GstState current_state(GstElement* element)
{
    GstState state = GST_STATE_VOID_PENDING;
    // The zero timeout makes this return the present state at once, even in the middle of a
    // change.
    gst_element_get_state(element, &state, nullptr, 0);
    return state;
}

std::uint32_t tone_frequency(GstElement* pipeline)
{
    ElementRef source = child_made_by(pipeline, "audiotestsrc");
    double frequency = 0;
    if (source)
        g_object_get(source.get(), "freq", &frequency, nullptr);
    // Without an audiotestsrc the result is 0, which matches none of the expected pitches.
    return static_cast<std::uint32_t>(std::lround(frequency));
}

TEST_F(MediaPipelinesTest, ToneStopsAfterItsLength)
{
    SoundCues cues(true);
    // Taken before the tone starts, so the measured time cannot come out shorter than the tone
    // really lasted.
    auto const started = Clock::now();
    cues.play_tone(true);
    EXPECT_EQ(cues.last_played(), SoundCue::Join);
    GstElement* tone = cues.tone_pipeline();
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone_frequency(tone), 523u);

    // The pipeline reaching the NULL state marks the end of the tone; the limit turns a tone that
    // does not stop into a failure instead of a hang.
    while (current_state(tone) != GST_STATE_NULL && Clock::now() - started < 3s)
        std::this_thread::sleep_for(5ms);
    auto const lasted = Clock::now() - started;
    EXPECT_EQ(current_state(tone), GST_STATE_NULL);
    EXPECT_GE(lasted, tone_length);
    EXPECT_LT(lasted, 2s);

    cues.play_tone(false);
    EXPECT_EQ(cues.last_played(), SoundCue::Leave);
    ASSERT_NE(cues.tone_pipeline(), nullptr);
    // The pipeline is asked for again, because the pointer from the first tone may no longer be
    // the current one.
    EXPECT_EQ(tone_frequency(cues.tone_pipeline()), 784u);
}

TEST_F(MediaPipelinesTest, DroppingTheCuesBeforeTheToneEndsIsSafe)
{
    auto cues = std::make_unique<SoundCues>(true);
    cues->play_tone(true);
    // The stopping thread started sleeping just before this.
    auto const started = Clock::now();
    ASSERT_NE(cues->tone_pipeline(), nullptr);
    // A weak reference shows when the pipeline is destroyed without keeping it alive itself.
    GWeakRef tone;
    g_weak_ref_init(&tone, cues->tone_pipeline());
    cues.reset();
    // GStreamer's own threads may hold the pipeline a moment longer; the
    // stopping thread must not, so it is gone before that thread wakes.
    bool gone = false;
    // The stopping thread sleeps for the length of the tone, so a pipeline seen gone 40 ms before
    // that was not released by its waking up.
    while (Clock::now() - started < tone_length - 40ms) {
        gpointer alive = g_weak_ref_get(&tone);
        if (!alive) {
            gone = true;
            break;
        }
        // g_weak_ref_get returned a strong reference; unless it is dropped in each round, the test
        // itself would keep the pipeline alive.
        gst_object_unref(alive);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(gone) << "something besides the cues kept the tone alive";
    // The stopping thread wakes up to find the pipeline gone.
    std::this_thread::sleep_for(tone_length + 200ms);
    g_weak_ref_clear(&tone);
}

} // namespace
} // namespace calls
