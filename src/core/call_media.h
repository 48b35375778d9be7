#pragma once

// What the call holds while it runs: the capture and playback pipelines,
// the camera's encoder and the screen's sender, a decoder or receiver per
// remote sender with the latest picture of each, the local preview, and
// which received frames were already taken. Empty out of a call: dropping
// a member releases its pipeline.

#include "src/calls/media_pipelines.h"
#include "src/calls/received_frame_filter.h"
#include "src/platform/base/result.h"
#include "src/platform/callstream/error.h"
#include "src/platform/callstream/h264_decoder.h"
#include "src/platform/callstream/h264_encoder.h"
#include "src/platform/callstream/video_player.h"
#include "src/platform/callstream/video_stream_receiver.h"
#include "src/platform/callstream/video_stream_sender.h"
#include "src/ui/call_stage_view.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace core {

struct CallMedia {
    std::optional<calls::AudioCapture> microphone;
    std::optional<calls::AudioPlayback> playback;
    std::optional<calls::VideoCapture> camera;
    // Made together with the camera capture. An encoder that failed stays
    // failed (no camera frames go out) until the capture is dropped.
    std::optional<base::Result<callstream::H264Encoder, callstream::Error>> camera_encoder;
    std::optional<calls::VideoCapture> screen;
    std::optional<callstream::VideoStreamSender> screen_sender;

    std::map<std::string, callstream::H264Decoder, std::less<>> camera_decoders;
    std::map<std::string, callstream::VideoStreamReceiver, std::less<>> screen_receivers;
    chat_ui::FrameTable camera_frames; // user id → latest decoded camera picture
    chat_ui::FrameTable screen_frames; // user id → latest decoded screen picture
    callstream::VideoPlayer preview;   // what the local camera sends, decoded

    // A device that failed is tried again after a pause, not on every
    // frame: a failed launch costs several milliseconds (and some audio
    // libraries complain on stderr each time). The pause doubles while the
    // device keeps failing, up to half a minute.
    struct Retry {
        using Clock = std::chrono::steady_clock;
        Clock::time_point at {};
        Clock::duration pause = std::chrono::seconds(2);

        bool due(Clock::time_point now) const { return now >= at; }
        void failed(Clock::time_point now)
        {
            at = now + pause;
            pause = std::min<Clock::duration>(pause * 2, std::chrono::seconds(30));
        }
    };
    Retry microphone_retry;
    Retry camera_retry;
    Retry playback_retry;

    calls::ReceivedFrameFilter received;
    std::uint64_t next_sequence = 0; // shared by every kind this replica sends

    void clear() { *this = CallMedia {}; }
    bool empty() const
    {
        return !microphone && !playback && !camera && !camera_encoder && !screen && !screen_sender
            && camera_decoders.empty() && screen_receivers.empty() && camera_frames.empty() && screen_frames.empty()
            && received.empty() && next_sequence == 0;
    }
};

} // namespace core
