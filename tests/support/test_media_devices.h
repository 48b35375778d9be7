#pragma once

// Runs the call's pipelines, unchanged, with no sound server, microphone or
// camera. autoaudiosrc, autovideosrc and autoaudiosink each take the
// highest-ranked element of their kind that starts, so giving GStreamer's
// in-process elements the top rank makes them choose:
//   autoaudiosrc  -> interaudiosrc: live 48 kHz audio, silence unless a
//                    TestMicrophoneTone in the same process feeds it
//   autovideosrc  -> intervideosrc: live black frames, 30 a second
//   autoaudiosink -> fakeaudiosink: takes everything in time with the clock
// Both sources are live, so the captures run at their real rate; a test
// source such as audiotestsrc is not, and would run as fast as the CPU
// allows because the capture sinks do not sync.
//
// GStreamer reads the ranks from GST_PLUGIN_FEATURE_RANK when it
// initialises: call use_test_media_devices() before the process's first
// GStreamer call. Processes started afterwards inherit the variable, but
// must make the call themselves to feed a tone.

#include <gst/gst.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

inline constexpr char test_media_feature_ranks[] = "interaudiosrc:MAX,intervideosrc:MAX,fakeaudiosink:MAX";

// Nothing when this process's GStreamer now picks the test elements;
// otherwise why not, for GTEST_SKIP.
inline std::optional<std::string> use_test_media_devices()
{
    bool const already = gst_is_initialized();
    if (!already)
        ::setenv("GST_PLUGIN_FEATURE_RANK", test_media_feature_ranks, 1);
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        std::string reason = "GStreamer does not initialise: ";
        reason += error ? error->message : "no reason given";
        g_clear_error(&error);
        return reason;
    }
    for (char const* name : { "interaudiosrc", "intervideosrc", "fakeaudiosink" }) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            return std::string("no GStreamer element ") + name + " (gstreamer1.0-plugins-bad has it)";
        guint const rank = gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory));
        gst_object_unref(factory);
        if (rank != static_cast<guint>(G_MAXINT))
            return std::string("GStreamer was initialised before the test ranks were set, so ") + name
                + " would not be chosen";
    }
    return std::nullopt;
}

// A sine tone fed into the test microphone for as long as the object lives.
class TestMicrophoneTone {
public:
    explicit TestMicrophoneTone(unsigned frequency)
    {
        std::string const description = "audiotestsrc is-live=true freq=" + std::to_string(frequency)
            + " ! audio/x-raw,rate=48000,channels=1 ! interaudiosink";
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        g_clear_error(&error);
        if (m_pipeline) {
            gst_object_ref_sink(m_pipeline);
            if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
                release();
        }
    }
    ~TestMicrophoneTone() { release(); }
    TestMicrophoneTone(TestMicrophoneTone const&) = delete;
    TestMicrophoneTone& operator=(TestMicrophoneTone const&) = delete;

    bool playing() const { return m_pipeline; }

private:
    void release()
    {
        if (!m_pipeline)
            return;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }

    GstElement* m_pipeline = nullptr;
};

// A still picture (a field of every colour) fed into the test camera for as long as the
// object lives: the same frame every time, so a test can hold what a far
// side decoded against what the camera gave.
class TestCameraPattern {
public:
    TestCameraPattern()
    {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch("videotestsrc is-live=true pattern=colors ! "
                                      "video/x-raw,width=640,height=480,framerate=30/1 ! intervideosink",
            &error);
        g_clear_error(&error);
        if (m_pipeline) {
            gst_object_ref_sink(m_pipeline);
            if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
                gst_object_unref(m_pipeline);
                m_pipeline = nullptr;
            }
        }
    }
    ~TestCameraPattern()
    {
        if (!m_pipeline)
            return;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    TestCameraPattern(TestCameraPattern const&) = delete;
    TestCameraPattern& operator=(TestCameraPattern const&) = delete;

    bool playing() const { return m_pipeline; }

private:
    GstElement* m_pipeline = nullptr;
};

} // namespace test_support
