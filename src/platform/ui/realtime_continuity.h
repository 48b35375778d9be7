#pragma once

// Carrying a running call (or any realtime session) from one surface of an
// application to another: the records the framework's continuity service
// and an application exchange.
//
// The service polls the application for messages (an offer of the session
// it could hand over, the adoption of a session it restored, the refusal of
// one it could not) and tells it what happens (ContinuityEvent). A hand-off
// goes: the sending surface offers; the service names the hand-off by a key
// and tells both sides (HandoffPending, with the session it carries); the
// receiving surface gets the session (Incoming) and, when it may restore it
// (RestoreReady), restores it and reports Adopted; the sending surface hears
// AdoptedElsewhere for that key and lets go.
//
// Threads: every operation runs on the user-interface thread.

#include <cstdint>
#include <optional>
#include <string>

namespace ui::realtime_continuity {

// Which media the session carries.
struct RealtimeMediaFacets {
    bool microphone = false;
    bool camera = false;
    bool screen_share = false;
    bool share_audio = false;
    bool operator==(RealtimeMediaFacets const&) const = default;
};

// The control state of those media.
struct RealtimeControlIntent {
    bool microphone_muted = false;
    bool camera_muted = false;
    bool screen_share_paused = false;
    bool share_audio_muted = false;
    bool operator==(RealtimeControlIntent const&) const = default;
};

enum class MessageKind {
    Offer,   // a session the application could hand over; `payload` describes it
    Adopted, // the application restored the session handed to it under `key`
    Refused, // the application could not restore the session under `key`
};

struct ContinuityMessage {
    MessageKind kind = MessageKind::Offer;
    std::string app_id;
    // Counts the application's messages: +1 per message, staying at its
    // maximum, so the service can order them and drop repeats.
    std::uint64_t number = 0;
    std::string key;
    std::string payload;
    bool operator==(ContinuityMessage const&) const = default;
};

enum class EventKind {
    ResetOffered,     // the service forgot the last offer; offer again when asked
    HandoffPending,   // a hand-off under `key` carries `payload`
    HandoffCleared,   // no hand-off is pending any more
    Incoming,         // a session for `app_key`, under `key`, described by `payload`
    RestoreReady,     // the session that came in may be restored now
    AdoptedElsewhere, // the session handed off under `key` runs on another surface now
};

struct ContinuityEvent {
    EventKind kind = EventKind::ResetOffered;
    std::string key;
    std::string app_key;
    std::string payload;
};

class ContinuityHandler {
public:
    virtual ~ContinuityHandler() = default;
    // The next message for the service, if any.
    virtual std::optional<ContinuityMessage> poll_continuity() = 0;
    virtual void handle_continuity_event(ContinuityEvent const& event) = 0;
};

} // namespace ui::realtime_continuity
