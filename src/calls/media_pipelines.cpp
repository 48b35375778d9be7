#include "src/calls/media_pipelines.h"

#include <string_view>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace calls {

std::string camera_pipeline_description(std::uint32_t width, std::uint32_t height)
{
    return "autovideosrc ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" + std::to_string(width)
        + ",height=" + std::to_string(height) + " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

std::string screen_pipeline_description(std::uint32_t node, std::uint32_t width, std::uint32_t height)
{
    return "pipewiresrc path=" + std::to_string(node)
        + " ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" + std::to_string(width)
        + ",height=" + std::to_string(height) + " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

std::string tone_pipeline_description(std::uint32_t frequency)
{
    return "audiotestsrc num-buffers=8 freq=" + std::to_string(frequency)
        + " volume=0.3 ! audioconvert ! autoaudiosink";
}

bool media_available()
{
    static bool const available = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error))
            return true;
        // Once per process: every later launch fails at once without a word.
        std::fprintf(stderr, "vuma: calls without audio or video: %s\n",
            error ? error->message : "GStreamer did not initialise");
        g_clear_error(&error);
        return false;
    }();
    return available;
}

ElementRef::~ElementRef()
{
    if (m_element)
        gst_object_unref(m_element);
}

ElementRef::ElementRef(ElementRef&& other) noexcept
    : m_element(std::exchange(other.m_element, nullptr))
{
}

ElementRef& ElementRef::operator=(ElementRef&& other) noexcept
{
    if (this != &other) {
        if (m_element)
            gst_object_unref(m_element);
        m_element = std::exchange(other.m_element, nullptr);
    }
    return *this;
}

PipelineRef::~PipelineRef()
{
    if (m_element)
        gst_element_set_state(m_element, GST_STATE_NULL);
}

PipelineRef& PipelineRef::operator=(PipelineRef&& other) noexcept
{
    if (this != &other) {
        if (m_element)
            gst_element_set_state(m_element, GST_STATE_NULL);
        ElementRef::operator=(std::move(other));
    }
    return *this;
}

namespace {

// A parsed, not yet started pipeline and its element of the given name.
struct Parsed {
    PipelineRef pipeline;
    ElementRef named;
};

std::optional<PipelineRef> parse_pipeline(std::string const& description)
{
    if (!media_available())
        return std::nullopt;
    // Parse errors come back in the GError only; GStreamer prints nothing,
    // which keeps a caller retrying every frame quiet. Without the flag an
    // unknown property or an unlinkable pair would still give a pipeline.
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    g_clear_error(&error);
    if (!parsed)
        return std::nullopt;
    // A description of a single element parses to that element, not a pipeline.
    if (!GST_IS_PIPELINE(parsed)) {
        gst_object_unref(gst_object_ref_sink(parsed));
        return std::nullopt;
    }
    return PipelineRef(GST_ELEMENT(gst_object_ref_sink(parsed)));
}

std::optional<Parsed> parse_with(std::string const& description, char const* name, GType type)
{
    auto pipeline = parse_pipeline(description);
    if (!pipeline)
        return std::nullopt;
    ElementRef named(gst_bin_get_by_name(GST_BIN(pipeline->get()), name));
    if (!named || !G_TYPE_CHECK_INSTANCE_TYPE(named.get(), type))
        return std::nullopt;
    return Parsed { std::move(*pipeline), std::move(named) };
}

bool play(PipelineRef const& pipeline)
{
    // A live or asynchronous start is fine; only an outright failure is not.
    return gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// Hands the bytes of a sample's buffer to `use`; a sample without a readable
// buffer is skipped.
template <typename Use>
void read_sample(GstSample* sample, Use&& use)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    use(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
}

// Each sample waiting in the appsink, oldest first, without waiting for more.
template <typename Each>
void drain(ElementRef const& sink, Each&& each)
{
    if (!sink)
        return;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 0)) {
        each(sample);
        gst_sample_unref(sample);
    }
}

} // namespace

std::optional<VideoCapture> launch_video_pipeline(std::string const& description, std::uint32_t width,
    std::uint32_t height)
{
    auto parsed = parse_with(description, "sink", GST_TYPE_APP_SINK);
    if (!parsed || !play(parsed->pipeline))
        return std::nullopt;
    return VideoCapture { std::move(parsed->pipeline), std::move(parsed->named), width, height };
}

std::optional<AudioCapture> start_microphone()
{
    auto parsed = parse_with(microphone_pipeline_description, "sink", GST_TYPE_APP_SINK);
    if (!parsed || !play(parsed->pipeline))
        return std::nullopt;
    return AudioCapture { std::move(parsed->pipeline), std::move(parsed->named) };
}

std::optional<AudioPlayback> start_playback()
{
    auto parsed = parse_with(playback_pipeline_description, "src", GST_TYPE_APP_SRC);
    if (!parsed)
        return std::nullopt;
    // The packets carry no header, so opusdec learns the stream from these caps.
    GstCaps* caps = gst_caps_new_simple("audio/x-opus", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 1,
        "channel-mapping-family", G_TYPE_INT, 0, nullptr);
    GstAppSrc* source = GST_APP_SRC(parsed->named.get());
    gst_app_src_set_caps(source, caps);
    gst_caps_unref(caps);
    g_object_set(source, "format", GST_FORMAT_TIME, nullptr);
    if (!play(parsed->pipeline))
        return std::nullopt;
    return AudioPlayback { std::move(parsed->pipeline), std::move(parsed->named), 0 };
}

bool has_failed(PipelineRef const& pipeline)
{
    return pipeline_failure(pipeline).has_value();
}

std::optional<std::string> pipeline_failure(PipelineRef const& pipeline)
{
    if (!pipeline)
        return std::string("no pipeline");
    GstBus* bus = gst_element_get_bus(pipeline.get());
    if (!bus)
        return std::nullopt;
    GstMessage* message
        = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    if (!message)
        return std::nullopt;
    std::string text = "the stream ended";
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = error && error->message && *error->message ? error->message : "the pipeline failed";
        g_clear_error(&error);
    }
    gst_message_unref(message);
    return text;
}

bool captures_a_test_pattern(PipelineRef const& pipeline)
{
    if (!pipeline)
        return false;
    bool found = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline.get()));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && !found) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            char const* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
            found = name && (std::string_view(name) == "videotestsrc" || std::string_view(name) == "audiotestsrc");
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

std::optional<std::vector<std::uint8_t>> pull_frame(VideoCapture& capture)
{
    std::optional<std::vector<std::uint8_t>> newest;
    drain(capture.sink, [&](GstSample* sample) {
        read_sample(sample, [&](std::uint8_t const* data, std::size_t size) {
            if (!newest)
                newest.emplace();
            newest->assign(data, data + size);
        });
    });
    return newest;
}

std::vector<std::vector<std::uint8_t>> pull_packets(AudioCapture& capture)
{
    std::vector<std::vector<std::uint8_t>> packets;
    drain(capture.sink, [&](GstSample* sample) {
        read_sample(sample,
            [&](std::uint8_t const* data, std::size_t size) { packets.emplace_back(data, data + size); });
    });
    return packets;
}

void push_audio_packet(AudioPlayback& playback, std::span<std::uint8_t const> packet)
{
    if (packet.empty() || !playback.source)
        return;
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    GST_BUFFER_PTS(buffer) = playback.next_timestamp_ms * GST_MSECOND;
    GST_BUFFER_DURATION(buffer) = audio_packet_ms * GST_MSECOND;
    playback.next_timestamp_ms += audio_packet_ms;
    // The source takes the buffer whatever the outcome; a pipeline that has
    // stopped just drops it.
    gst_app_src_push_buffer(GST_APP_SRC(playback.source.get()), buffer);
}

namespace {

struct WeakRefDeleter {
    void operator()(GWeakRef* ref) const
    {
        g_weak_ref_clear(ref);
        delete ref;
    }
};
using WeakElement = std::unique_ptr<GWeakRef, WeakRefDeleter>;

// Stops the pipeline after the tone's length unless it is gone by then. The
// thread must not keep the pipeline alive: the cues may replace or drop it
// first.
void stop_later(GstElement* pipeline)
{
    WeakElement weak(new GWeakRef);
    g_weak_ref_init(weak.get(), pipeline);
    try {
        std::thread([weak = std::move(weak)] {
            std::this_thread::sleep_for(tone_length);
            if (auto* alive = static_cast<GstElement*>(g_weak_ref_get(weak.get()))) {
                gst_element_set_state(alive, GST_STATE_NULL);
                gst_object_unref(alive);
            }
        }).detach();
    } catch (std::system_error const&) {
        // No thread: the tone ends by itself after its few buffers, and its
        // pipeline stops when the next tone replaces it.
    }
}

} // namespace

void SoundCues::play_tone(bool join)
{
    if (!enabled)
        return;
    auto pipeline = parse_pipeline(tone_pipeline_description(join ? join_tone_hz : leave_tone_hz));
    if (!pipeline || !play(*pipeline))
        return;
    stop_later(pipeline->get());
    m_tone = std::move(*pipeline);
    m_last = join ? SoundCue::Join : SoundCue::Leave;
}

} // namespace calls
