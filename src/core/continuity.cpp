// Carrying a running call to another surface of the application. This
// surface offers its call when asked; a surface that receives one restores
// it when the framework says it may, and reports the adoption; the surface
// that handed the call off leaves it once another adopted it.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

#include <limits>

namespace core {

namespace continuity_ns = ui::realtime_continuity;

namespace {

continuity_ns::ContinuityMessage message(ChatApp::Continuity& c, continuity_ns::MessageKind kind, std::string key,
    std::string payload = {})
{
    continuity_ns::ContinuityMessage m { kind, std::string(calls::continuity_app_id), c.next_number, std::move(key),
        std::move(payload) };
    if (c.next_number < std::numeric_limits<std::uint64_t>::max())
        ++c.next_number;
    return m;
}

// The local state of being in no call, as a leave leaves it.
void reset_local_call(ChatApp& app)
{
    app.call.in_call = false;
    app.call.expanded = false;
    app.call.sharing = false;
    app.floating = {};
}

} // namespace

std::optional<continuity_ns::ContinuityMessage> ChatApp::poll_continuity()
{
    auto& c = continuity;
    if (!c.outbox.empty()) {
        auto next = std::move(c.outbox.front());
        c.outbox.pop_front();
        return next;
    }
    if (c.handoff_key || c.offered || !call.in_call || c.restoring_key)
        return std::nullopt;
    auto const* channel = lists.find_channel(call.channel);
    if (!channel || channel->kind != document::ChannelKind::Voice)
        return std::nullopt;
    auto offer = calls::continuation_of(call, channel->workspace);
    if (!calls::is_valid(offer))
        return std::nullopt;
    c.offered = true;
    return message(c, continuity_ns::MessageKind::Offer, {}, calls::to_json(offer));
}

void ChatApp::handle_continuity_event(continuity_ns::ContinuityEvent const& event)
{
    auto& c = continuity;
    auto decoded = [&]() -> std::optional<calls::ChatCallContinuation> {
        auto record = calls::continuation_from_json(event.payload);
        if (record && calls::is_valid(*record))
            return record;
        return std::nullopt;
    };
    switch (event.kind) {
    case continuity_ns::EventKind::ResetOffered:
        c.offered = false;
        break;
    case continuity_ns::EventKind::HandoffPending:
        c.handoff_key = event.key;
        c.handoff_recorded = decoded();
        break;
    case continuity_ns::EventKind::HandoffCleared:
        c.handoff_key.reset();
        c.handoff_recorded.reset();
        break;
    case continuity_ns::EventKind::Incoming:
        // Someone else's sessions, and records that cannot be restored, are
        // not ours to keep.
        if (event.app_key != calls::continuity_app_key)
            break;
        if (auto record = decoded())
            c.pending = std::pair { event.key, std::move(*record) };
        break;
    case continuity_ns::EventKind::RestoreReady:
        c.restore_ready = true;
        break;
    case continuity_ns::EventKind::AdoptedElsewhere:
        if (c.handoff_key && *c.handoff_key == event.key)
            c.leave_requested = true;
        break;
    }
}

void ChatApp::take_handoff_leave()
{
    if (!std::exchange(continuity.leave_requested, false) || !call.in_call)
        return;
    if (m_document)
        dispatch(*m_document, chat_actions::LeaveCall { call.channel, presence.identity.user_id });
    if (media) {
        media->stop_publishing(calls::MediaKind::Microphone);
        media->stop_publishing(calls::MediaKind::Camera);
        media->stop_publishing(calls::MediaKind::Screen);
    }
    reset_local_call(*this);
}

void ChatApp::restore_continuation()
{
    auto& c = continuity;
    if (!std::exchange(c.restore_ready, false) || !c.pending)
        return;
    auto [key, record] = std::move(*c.pending);
    c.pending.reset();
    // Only the call the current hand-off carries is restored.
    if (!c.handoff_recorded || *c.handoff_recorded != record)
        return;
    call.channel = record.channel_id;
    call.in_call = true;
    call.expanded = false;
    call.deafened = false;
    call.sharing = false;
    floating = {};
    call.muted = record.controls.microphone_muted;
    call.audio_only = record.media.camera ? record.controls.camera_muted : true;
    c.restoring_key = key;
    if (record.media.screen_share && !record.controls.screen_share_paused) {
        std::uint64_t request = 0;
        if (permissions.check(ui::Capability::Call) && screen_source)
            request = screen_source->start();
        if (request == 0) {
            abandon_restore();
            return;
        }
        // The restore finishes when the desktop answers.
        drop_pending_screen();
        pending_screen = PendingScreen { request, true };
        return;
    }
    complete_restore();
}

void ChatApp::complete_restore()
{
    auto& c = continuity;
    if (!c.restoring_key)
        return;
    auto key = std::move(*c.restoring_key);
    c.restoring_key.reset();
    c.handoff_key = key;
    c.outbox.push_back(message(c, continuity_ns::MessageKind::Adopted, key));
    // The call carries the microphone; its frames go out from now on, as
    // after a join. Membership itself is announced by the call step, which
    // finds this replica missing from the call.
    if (media)
        media->start_publishing(calls::MediaKind::Microphone);
    surface_changed = true;
}

void ChatApp::abandon_restore()
{
    auto& c = continuity;
    if (!c.restoring_key)
        return;
    auto key = std::move(*c.restoring_key);
    c.restoring_key.reset();
    reset_local_call(*this);
    c.outbox.push_back(message(c, continuity_ns::MessageKind::Refused, key));
}

} // namespace core
