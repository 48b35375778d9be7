#pragma once

// The GStreamer pipelines of a call: the microphone, camera and screen
// captures, the playback of the peers' audio and the join/leave tones.
// Everything here runs on the UI thread and never waits: captures are read
// with timeout-0 pulls and a launch that fails returns nothing at once, so a
// caller may simply try again on the next frame.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// GStreamer's element type stays opaque so that includers need not see its headers.
typedef struct _GstElement GstElement;

namespace calls {

inline constexpr char microphone_pipeline_description[] = "autoaudiosrc ! audioconvert ! audioresample ! "
                                                          "audio/x-raw,rate=48000,channels=1 ! opusenc ! appsink "
                                                          "name=sink sync=false max-buffers=8 drop=true";
inline constexpr char playback_pipeline_description[] = "appsrc name=src is-live=true format=time ! opusdec ! "
                                                        "audioconvert ! audioresample ! autoaudiosink";

inline constexpr std::uint32_t camera_frame_width = 640;
inline constexpr std::uint32_t camera_frame_height = 480;
inline constexpr std::uint32_t screen_frame_width = 1280;
inline constexpr std::uint32_t screen_frame_height = 960;

// The playback source takes one Opus packet per 20 ms.
inline constexpr std::uint64_t audio_packet_ms = 20;

inline constexpr std::uint32_t join_tone_hz = 523;
inline constexpr std::uint32_t leave_tone_hz = 784;
// How long a tone may play before its pipeline is stopped.
inline constexpr std::chrono::milliseconds tone_length { 260 };

// RGBA frames of the given size from the default camera.
std::string camera_pipeline_description(std::uint32_t width, std::uint32_t height);
// RGBA frames of the given size from a PipeWire screen-cast node.
std::string screen_pipeline_description(std::uint32_t node, std::uint32_t width, std::uint32_t height);
// A short tone on the default audio output.
std::string tone_pipeline_description(std::uint32_t frequency);

// Whether GStreamer initialised. The first call initialises it (once per
// process, from any thread); every launch below calls it.
bool media_available();

// One reference to a GStreamer element, dropped with the handle.
class ElementRef {
public:
    ElementRef() = default;
    // Takes over a reference the caller owns.
    explicit ElementRef(GstElement* adopted) noexcept
        : m_element(adopted)
    {
    }
    ~ElementRef();
    ElementRef(ElementRef&& other) noexcept;
    ElementRef& operator=(ElementRef&& other) noexcept;
    ElementRef(ElementRef const&) = delete;
    ElementRef& operator=(ElementRef const&) = delete;

    GstElement* get() const { return m_element; }
    explicit operator bool() const { return m_element; }

protected:
    GstElement* m_element = nullptr;
};

// A pipeline of ours. Dropping it brings the pipeline to the NULL state,
// which GStreamer requires before the last reference goes, and then drops
// the reference.
class PipelineRef : public ElementRef {
public:
    PipelineRef() = default;
    explicit PipelineRef(GstElement* adopted) noexcept
        : ElementRef(adopted)
    {
    }
    ~PipelineRef();
    PipelineRef(PipelineRef&& other) noexcept = default;
    PipelineRef& operator=(PipelineRef&& other) noexcept;
};

struct VideoCapture {
    PipelineRef pipeline;
    ElementRef sink; // the appsink named "sink"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AudioCapture {
    PipelineRef pipeline;
    ElementRef sink; // the appsink named "sink"; one Opus packet per sample
};

struct AudioPlayback {
    PipelineRef pipeline;
    ElementRef source;                   // the appsrc named "src"
    std::uint64_t next_timestamp_ms = 0; // of the next pushed packet
};

// Parses the description, which must make a pipeline with an appsink named
// "sink", and starts it. Nothing when GStreamer is unavailable, the
// description does not parse or lacks that sink, or the pipeline fails to
// start. Width and height are recorded as the caller gives them.
std::optional<VideoCapture> launch_video_pipeline(std::string const& description, std::uint32_t width,
    std::uint32_t height);

// The microphone as Opus packets, launched like a video pipeline.
std::optional<AudioCapture> start_microphone();

// The peers' audio to the default output: Opus packets pushed into the
// appsrc named "src".
std::optional<AudioPlayback> start_playback();

// Whether the pipeline reported an error since it started (a device that
// opened and then failed, say); such a capture never yields anything.
bool has_failed(PipelineRef const& pipeline);
// Why the pipeline stopped, taken once: GStreamer's text for an error, or
// the end of its stream (a capture's source went away). Nothing while it
// runs.
std::optional<std::string> pipeline_failure(PipelineRef const& pipeline);

// Whether the automatic source chose a test pattern for want of a device:
// a pattern is no camera or microphone, and must not be sent as one.
bool captures_a_test_pattern(PipelineRef const& pipeline);

// The newest frame waiting in the capture's sink, taking (and discarding)
// every older one; nothing when no frame waits.
std::optional<std::vector<std::uint8_t>> pull_frame(VideoCapture& capture);

// Every packet waiting in the capture's sink, oldest first.
std::vector<std::vector<std::uint8_t>> pull_packets(AudioCapture& capture);

// Queues one Opus packet for playback, stamped next_timestamp_ms and lasting
// 20 ms; the stamp then moves on by 20 ms. The stamps are our own so that
// playback runs on evenly spaced packets whatever the sender's clock said.
// An empty packet is ignored.
void push_audio_packet(AudioPlayback& playback, std::span<std::uint8_t const> packet);

enum class SoundCue {
    None,
    Join,
    Leave,
};

// The short tones played when someone joins or leaves a call.
class SoundCues {
public:
    // Enabled when GStreamer initialised at start-up; a disabled set plays nothing.
    explicit SoundCues(bool enabled)
        : enabled(enabled)
    {
    }

    // Starts the join or leave tone, cutting off a tone still playing. A
    // helper thread stops the tone after tone_length; it holds only a weak
    // reference, so dropping the cues first is safe.
    void play_tone(bool join);

    SoundCue last_played() const { return m_last; }
    // The pipeline of the latest tone (null before the first), for tests.
    GstElement* tone_pipeline() const { return m_tone.get(); }

    bool enabled = false;

private:
    PipelineRef m_tone;
    SoundCue m_last = SoundCue::None;
};

} // namespace calls
