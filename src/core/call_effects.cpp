// The call's life cycle as the user drives it: joining and leaving a voice
// channel's call, the toggles, publishing the local state and reaching the
// other participants' media endpoints. Everything the document learns goes
// through call actions; the local state changes at once.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/document/readers.h"

namespace core {

namespace {

bool may_call(ChatApp const& app)
{
    return app.permissions.check(ui::Capability::Call);
}

std::string const& own_id(ChatApp const& app)
{
    return app.presence.identity.user_id;
}

// The voice channel "📹 Call" joins: the current workspace's first voice
// channel where someone already talks, else its first voice channel.
std::optional<std::string> call_channel_for_header(ChatApp const& app)
{
    // The fallback if no call is going on: with voice channels A, B and C and people only in B the
    // result is B, and with nobody talking it is A.
    std::optional<std::string> first;
    for (auto const& channel : app.lists.channels) {
        if (channel.workspace != app.view.current_workspace || channel.kind != document::ChannelKind::Voice
            || channel.archived)
            continue;
        if (app.lists.voice_participants.contains(channel.id))
            return channel.id;
        if (!first)
            first = channel.id;
    }
    return first;
}

} // namespace

// Leaves another call first, resets the local state, and only then announces the user, the ticket
// and the toggles. Mute and audio-only carry over from before the call, while deafen starts off.
void join_call(ChatApp& app, std::string const& channel)
{
    if (!may_call(app) || !app.document())
        return;
    auto& call = app.call;
    // Must run before call.channel is overwritten, because it names the old channel. Joining the
    // same channel again sends no LeaveCall.
    if (call.in_call && call.channel != channel)
        app.apply(chat_actions::LeaveCall { call.channel, own_id(app) });
    call.channel = channel;
    call.in_call = true;
    call.expanded = false;
    call.deafened = false;
    // Neither a running screen capture nor a request still waiting for its answer carries over
    // into the new call.
    if (call.sharing || app.pending_screen)
        app.stop_screen_capture();
    call.sharing = false;
    app.floating = {};
    app.apply(chat_actions::JoinCall { channel, own_id(app) });
    if (app.media) {
        // Other participants dial this ticket in their own connect_call_peers. Without one the
        // join still goes ahead, but they skip this user.
        if (auto ticket = app.media->local_ticket())
            app.apply(chat_actions::SetCallTicket { channel, own_id(app), *ticket });
    }
    // Sends nothing unless in_call is already set, which is why the local state is changed further
    // up.
    publish_call_state(app);
    if (app.media)
        app.media->start_publishing(calls::MediaKind::Microphone);
    if (auto* doc = app.document())
        connect_call_peers(app, *doc);
    app.play_cue(CallCue::Join);
    app.surface_changed = true;
}

// Checks no permission, unlike joining, so a user who lost the call permission can still hang up.
// The mute, deafen and audio-only toggles keep their values.
void leave_call(ChatApp& app)
{
    auto& call = app.call;
    if (!call.in_call)
        return;
    app.apply(chat_actions::LeaveCall { call.channel, own_id(app) });
    if (app.media)
        app.media->stop_publishing(calls::MediaKind::Microphone);
    call.in_call = false;
    call.expanded = false;
    call.sharing = false;
    app.floating = {};
    // A screen the desktop is still asking about is no longer wanted.
    if (app.pending_screen)
        app.stop_screen_capture();
    app.play_cue(CallCue::Leave);
}

// Outside a call the toggles change only local state; join_call publishes what they hold at that
// time. Both the mute flag and its inverse are derived from call.muted, so the two cannot
// contradict each other.
void publish_call_state(ChatApp& app)
{
    auto const& call = app.call;
    if (!call.in_call)
        return;
    app.apply(chat_actions::SetCallState { call.channel, own_id(app), !call.muted, call.muted, call.deafened,
        call.audio_only });
}

void toggle_mute(ChatApp& app)
{
    if (!may_call(app))
        return;
    auto& call = app.call;
    call.muted = !call.muted;
    // Deafened implies muted, so unmuting has to end deafening as well.
    if (!call.muted)
        call.deafened = false;
    publish_call_state(app);
}

void toggle_deafen(ChatApp& app)
{
    if (!may_call(app))
        return;
    auto& call = app.call;
    call.deafened = !call.deafened;
    // Undeafening does not unmute: starting with both off, two presses leave the user muted but no
    // longer deafened.
    if (call.deafened)
        call.muted = true;
    publish_call_state(app);
}

void toggle_audio_only(ChatApp& app)
{
    if (!may_call(app))
        return;
    app.call.audio_only = !app.call.audio_only;
    publish_call_state(app);
}

void toggle_expanded(ChatApp& app)
{
    if (!may_call(app) || !app.call.in_call)
        return;
    app.call.expanded = !app.call.expanded;
    app.surface_changed = true;
}

// Needs neither the permission nor a running call, since it only flips a local flag and publishes
// nothing.
void toggle_participants(ChatApp& app)
{
    app.call.participants_open = !app.call.participants_open;
}

void connect_call_peers(ChatApp& app, crdt::Document const& doc)
{
    auto& call = app.call;
    // Read before the check for a transport, so the member list is up to date even when there is
    // no media.
    app.call_members = document::read_voice_members(doc, call.channel);
    if (!app.media)
        return;
    for (auto const& member : app.call_members) {
        // A member whose ticket has not arrived yet is passed over and gets dialled by a later
        // run.
        if (member.user == own_id(app) || !member.ticket)
            continue;
        app.media->connect_peer(*member.ticket);
        app.media->note_peer(member.user, 0);
    }
}

// ---- what clicks on call targets do

void click_voice_channel(ChatApp& app, chat_ui::HitTarget const& target)
{
    // Clicking a different voice channel during a call switches to it, with join_call leaving the
    // old one. Clicking the current one can expand the call but never collapses it.
    auto& call = app.call;
    if (call.in_call && call.channel == target.id) {
        // Already there: bring the call into view.
        if (!call.expanded)
            toggle_expanded(app);
        return;
    }
    join_call(app, target.id);
}

// During a call this only brings it into view. Otherwise it joins the channel picked by
// call_channel_for_header, and does nothing if the workspace has no voice channel that is not
// archived.
void start_call(ChatApp& app, chat_ui::HitTarget const&)
{
    if (app.call.in_call) {
        if (!app.call.expanded)
            toggle_expanded(app);
        return;
    }
    if (auto channel = call_channel_for_header(app))
        join_call(app, *channel);
}

// This function and those below give the plain call functions the ClickEffect signature; the
// target carries nothing they need.
void call_mute(ChatApp& app, chat_ui::HitTarget const&)
{
    toggle_mute(app);
}

void call_deafen(ChatApp& app, chat_ui::HitTarget const&)
{
    toggle_deafen(app);
}

void call_audio_only(ChatApp& app, chat_ui::HitTarget const&)
{
    toggle_audio_only(app);
}

void call_expand(ChatApp& app, chat_ui::HitTarget const&)
{
    toggle_expanded(app);
}

void call_leave(ChatApp& app, chat_ui::HitTarget const&)
{
    leave_call(app);
}

void call_participants_toggle(ChatApp& app, chat_ui::HitTarget const&)
{
    toggle_participants(app);
}

} // namespace core
