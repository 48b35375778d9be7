// The call's share of every pump: reaching the peers and, while in a call,
// the media step (captures pulled, video encoded, everything sent; received
// frames played and decoded); out of a call, releasing everything the call
// held.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

#include "src/calls/media_publisher.h"
#include "src/document/readers.h"

#include <algorithm>
#include <chrono>

namespace core {

namespace {

using calls::MediaKind;

// A capture that failed, or that found only a test pattern for want of a
// device, is no capture.
template <typename Capture>
bool usable(std::optional<Capture> const& capture)
{
    return capture && !calls::has_failed(capture->pipeline) && !calls::captures_a_test_pattern(capture->pipeline);
}

std::shared_ptr<ui::Image const> image_of(callstream::Picture const& picture)
{
    auto image = ui::Image::from_rgba(static_cast<int>(picture.width), static_cast<int>(picture.height), picture.rgba);
    return image ? *image : nullptr;
}

} // namespace

void ChatApp::run_call(crdt::Document& doc)
{
    if (!call.in_call) {
        call_members.clear();
        if (call_media.screen || call_media.screen_sender)
            stop_screen_capture();
        if (!call_media.empty())
            call_media.clear();
        call_status.reset();
        // Frames peers still send after a leave are of no use; they must
        // not wait in the queue for the next call.
        if (media)
            media->drain_frames();
        return;
    }
    connect_call_peers(*this, doc);
    announce_missing_membership(doc);
    // Media needs somewhere to go: without a network (the simulated
    // transport of scenes and of machines without a desktop session) no
    // camera or microphone is opened, and a scene never opens one.
    if (call.in_call && media && media->is_networked() && m_seed_mode == SeedMode::Live)
        run_media_step(std::chrono::steady_clock::now());
}

void ChatApp::run_media_step(ui::Instant now)
{
    auto& m = call_media;
    bool permitted = permissions.check(ui::Capability::Call);
    auto const& me = presence.identity.user_id;
    calls::MediaPublishContext publish { *media, me, m.next_sequence, call_status };
    auto send = [&](MediaKind kind, std::vector<std::uint8_t> payload) {
        return calls::publish_media_frame(publish, kind, std::move(payload),
            calls::media_timestamp_for(kind, m.next_sequence));
    };
    auto stop_all = [&] {
        m.microphone.reset();
        m.camera.reset();
        m.camera_encoder.reset();
        if (call.sharing)
            stop_sharing_automatically();
    };

    // Microphone.
    if (!call.muted && !call.deafened && permitted) {
        if (!m.microphone && m.microphone_retry.due(now))
            m.microphone = calls::start_microphone();
        if (m.microphone && !usable(m.microphone)) {
            m.microphone.reset();
            m.microphone_retry.failed(now);
        }
        if (m.microphone) {
            for (auto& packet : calls::pull_packets(*m.microphone)) {
                auto sent = send(MediaKind::Microphone, std::move(packet));
                if (sent == calls::MediaPublishResult::KindStopped)
                    m.microphone.reset();
                if (sent == calls::MediaPublishResult::AllStopped)
                    stop_all();
                if (!calls::may_continue_publishing(sent))
                    break;
            }
        }
    } else {
        m.microphone.reset();
    }

    // Camera.
    if (call.audio_only || !permitted) {
        m.camera.reset();
        m.camera_encoder.reset();
    } else {
        if (!m.camera && m.camera_retry.due(now)) {
            m.camera = calls::launch_video_pipeline(
                calls::camera_pipeline_description(calls::camera_frame_width, calls::camera_frame_height),
                calls::camera_frame_width, calls::camera_frame_height);
            m.camera_encoder = callstream::H264Encoder::create(calls::camera_frame_width, calls::camera_frame_height,
                30);
            if (m.camera)
                media->start_publishing(MediaKind::Camera);
        }
        if (m.camera && !usable(m.camera)) {
            m.camera.reset();
            m.camera_encoder.reset();
            m.camera_retry.failed(now);
        }
        if (m.camera && m.camera_encoder && m.camera_encoder->has_value()) {
            if (auto frame = calls::pull_frame(*m.camera)) {
                auto encoded = (**m.camera_encoder).encode(*frame);
                if (encoded && !encoded->empty()) {
                    m.preview.feed_frame(*encoded);
                    auto sent = send(MediaKind::Camera, std::move(*encoded));
                    if (sent == calls::MediaPublishResult::KindStopped) {
                        m.camera.reset();
                        m.camera_encoder.reset();
                    } else if (sent == calls::MediaPublishResult::AllStopped) {
                        stop_all();
                    }
                }
            }
        }
    }
    if (!m.camera)
        media->stop_publishing(MediaKind::Camera);

    // Screen. A capture whose source went away (the desktop ended the cast)
    // or failed ends the share.
    if (m.screen) {
        if (auto failure = calls::pipeline_failure(m.screen->pipeline)) {
            call_status = "Screen sharing stopped: " + *failure;
            stop_sharing_automatically();
        }
    }
    if (m.screen && m.screen_sender) {
        if (auto frame = calls::pull_frame(*m.screen)) {
            auto units = m.screen_sender->offer_frame(*frame, now);
            if (!units) {
                call_status = "Screen sharing stopped: " + units.error().message;
                stop_sharing_automatically();
            } else {
                for (auto& unit : *units) {
                    auto sent = send(MediaKind::Screen, std::move(unit));
                    if (sent == calls::MediaPublishResult::KindStopped) {
                        stop_sharing_automatically();
                        break;
                    }
                    if (sent == calls::MediaPublishResult::AllStopped) {
                        stop_all();
                        break;
                    }
                }
            }
        }
    }

    // Whoever left the call takes their decoders and pictures along.
    auto gone = [&](std::string const& user) {
        return std::none_of(call_members.begin(), call_members.end(), [&](auto const& m) { return m.user == user; });
    };
    std::erase_if(m.camera_decoders, [&](auto const& entry) { return gone(entry.first); });
    std::erase_if(m.camera_frames, [&](auto const& entry) { return gone(entry.first); });
    std::erase_if(m.screen_receivers, [&](auto const& entry) { return gone(entry.first); });
    std::erase_if(m.screen_frames, [&](auto const& entry) { return gone(entry.first); });

    // Receive.
    for (auto& frame : media->drain_frames()) {
        if (!m.received.accept(frame, me))
            continue;
        switch (static_cast<MediaKind>(frame.kind)) {
        case MediaKind::Microphone:
            // Deafened: heard by no one, and no playback starts for it.
            if (call.deafened)
                break;
            if (!m.playback && m.playback_retry.due(now)) {
                m.playback = calls::start_playback();
                if (!m.playback)
                    m.playback_retry.failed(now);
            }
            if (m.playback && calls::has_failed(m.playback->pipeline)) {
                m.playback.reset();
                m.playback_retry.failed(now);
            }
            if (m.playback)
                calls::push_audio_packet(*m.playback, frame.payload);
            break;
        case MediaKind::Camera: {
            auto& decoder = m.camera_decoders[frame.user];
            if (auto picture = decoder.decode(frame.payload)) {
                if (auto image = image_of(*picture))
                    m.camera_frames[frame.user] = std::move(image); // the replaced picture is released here
            }
            break;
        }
        case MediaKind::Screen: {
            auto& receiver = m.screen_receivers[frame.user];
            auto pictures = receiver.push(frame.payload);
            if (!pictures.empty()) {
                if (auto image = image_of(pictures.back()))
                    m.screen_frames[frame.user] = std::move(image);
            }
            break;
        }
        }
    }
}

void ChatApp::stop_sharing_automatically()
{
    stop_screen_capture();
    if (call.sharing) {
        call.sharing = false;
        auto_share_stopped = true;
    }
}

void ChatApp::announce_missing_membership(crdt::Document& doc)
{
    // A call carried over from another surface arrives without announcing
    // itself, and a surface of the same user that left removed the entry
    // they share: without an entry of its own, no one could reach this
    // replica. Only a running application announces; scenes show their
    // content as it is.
    if (m_seed_mode != SeedMode::Live || continuity.restoring_key)
        return;
    auto const& me = presence.identity.user_id;
    if (std::any_of(call_members.begin(), call_members.end(), [&](auto const& m) { return m.user == me; }))
        return;
    dispatch(doc, chat_actions::JoinCall { call.channel, me });
    if (media) {
        if (auto ticket = media->local_ticket())
            dispatch(doc, chat_actions::SetCallTicket { call.channel, me, *ticket });
    }
    dispatch(doc, chat_actions::SetCallState { call.channel, me, !call.muted, call.muted, call.deafened,
        call.audio_only });
    if (call.sharing)
        dispatch(doc, chat_actions::SetScreenShare { call.channel, me, true });
    call_members = document::read_voice_members(doc, call.channel);
}

int ChatApp::wake_fd() const
{
    if (call.in_call && media && media->wake_fd() >= 0)
        return media->wake_fd();
    return m_wake ? m_wake->fd() : -1;
}

void ChatApp::play_cue(CallCue cue)
{
    last_cue = cue;
    if (cue == CallCue::None || !m_tones_wanted)
        return;
    // GStreamer starts with the first call rather than with the program:
    // its plugin scan would delay the first frame of every start.
    if (!m_sound_cues)
        m_sound_cues = std::make_unique<calls::SoundCues>(calls::media_available());
    m_sound_cues->play_tone(cue == CallCue::Join);
}

} // namespace core
