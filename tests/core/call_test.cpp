// The call as a user drives it through the window: joining a voice channel,
// the toggles, leaving, and what the document and the transport learn.

#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "tests/core/window_fixture.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace core::testing;

// Reads the channel's voice entries afresh and returns a copy of the first one for the user, or
// nullopt when there is none. The copy doesn't follow later writes, so a test has to call this
// again after a click to see its effect.
std::optional<document::VoiceMember> member(crdt::Document const& doc, std::string_view channel, std::string_view user)
{
    for (auto const& m : document::read_voice_members(doc, channel)) {
        if (m.user == user)
            return m;
    }
    return std::nullopt;
}

class Call : public Window {
protected:
    // The base fixture has to be set up first, since the channel goes into its document. The
    // closing frame lets the window pick up c_studio, so a test can click it straight away.
    void SetUp() override
    {
        Window::SetUp();
        add_channel(doc, "c_studio", "ws_home", 5, document::ChannelKind::Voice);
        frame();
    }
};

TEST_F(Call, ClickingAVoiceChannelJoinsAndLeavingRemovesTheParticipant)
{
    click(HitKind::VoiceChannel, "c_lounge");
    ASSERT_TRUE(app->call.in_call);
    EXPECT_EQ(app->call.channel, "c_lounge");
    auto me = member(doc, "c_lounge", "u_ada");
    ASSERT_TRUE(me);
    // Joining writes the local ticket into the shared entry along with the flags. A ticket is what
    // the call needs to dial a participant, as the peers test below shows.
    EXPECT_EQ(me->ticket, "sim://local");
    EXPECT_TRUE(me->talking);
    EXPECT_FALSE(me->muted);
    EXPECT_EQ(app->last_cue, CallCue::Join);
    EXPECT_EQ(app->media->published_kinds(), (std::vector<calls::MediaKind> { calls::MediaKind::Microphone }));
    // The call shows: collapsed over the conversation at first, with the
    // identity bar's controls.
    EXPECT_TRUE(find(HitKind::CallDragHandle));
    EXPECT_TRUE(find(HitKind::CallMute));

    click(HitKind::CallExpand);
    EXPECT_TRUE(app->call.expanded);
    EXPECT_FALSE(find(HitKind::FocusMain)); // the stage replaces the composer
    auto leave = find(HitKind::CallLeave);
    ASSERT_TRUE(leave);
    click(HitKind::CallLeave);
    EXPECT_FALSE(app->call.in_call);
    EXPECT_FALSE(member(doc, "c_lounge", "u_ada"));
    EXPECT_EQ(app->last_cue, CallCue::Leave);
    EXPECT_TRUE(app->media->published_kinds().empty());
    EXPECT_FALSE(find(HitKind::CallLeave));
    EXPECT_TRUE(find(HitKind::FocusMain));
}

TEST_F(Call, TogglesFollowTheirRulesAndPublishTalkingAsNotMuted)
{
    click(HitKind::VoiceChannel, "c_lounge");
    click(HitKind::CallDeafen); // deafening mutes
    EXPECT_TRUE(app->call.deafened);
    EXPECT_TRUE(app->call.muted);
    auto me = member(doc, "c_lounge", "u_ada");
    EXPECT_TRUE(me->deafened);
    EXPECT_TRUE(me->muted);
    EXPECT_FALSE(me->talking);

    // The flags are not symmetric: the first click took deafened and muted from false, false to
    // true, true, and this one takes them to false, true.
    click(HitKind::CallDeafen); // undeafening keeps the microphone muted
    EXPECT_FALSE(app->call.deafened);
    EXPECT_TRUE(app->call.muted);

    click(HitKind::CallDeafen);
    // Starts with deafened and muted both true and clears both in one click, so the call doesn't
    // end up unmuted yet deafened.
    click(HitKind::CallMute); // unmuting while deafened undeafens
    EXPECT_FALSE(app->call.muted);
    EXPECT_FALSE(app->call.deafened);
    me = member(doc, "c_lounge", "u_ada");
    EXPECT_TRUE(me->talking);
    EXPECT_FALSE(me->deafened);

    click(HitKind::CallExpand);
    click(HitKind::CallAudioOnly);
    EXPECT_TRUE(member(doc, "c_lounge", "u_ada")->audio_only);

    // Leaving keeps muted and audio-only; the next join publishes them.
    click(HitKind::CallMute);
    // Muted has just been switched on again, so both kept flags are true when the call ends.
    click(HitKind::CallLeave);
    EXPECT_TRUE(app->call.muted);
    EXPECT_TRUE(app->call.audio_only);
    click(HitKind::VoiceChannel, "c_studio");
    me = member(doc, "c_studio", "u_ada");
    ASSERT_TRUE(me);
    EXPECT_TRUE(me->muted);
    EXPECT_TRUE(me->audio_only);
    EXPECT_FALSE(me->talking);
}

TEST_F(Call, JoiningAnotherChannelLeavesTheFirstAndPlaysOnlyTheJoinCue)
{
    click(HitKind::VoiceChannel, "c_lounge");
    // The first join left Join in last_cue. Clearing it makes the final check prove that the
    // second click played the cue; a Leave cue played after it would show up there instead.
    app->last_cue = CallCue::None;
    click(HitKind::VoiceChannel, "c_studio");
    EXPECT_FALSE(member(doc, "c_lounge", "u_ada"));
    EXPECT_TRUE(member(doc, "c_studio", "u_ada"));
    EXPECT_EQ(app->call.channel, "c_studio");
    EXPECT_EQ(app->last_cue, CallCue::Join);
}

TEST_F(Call, PeersWithATicketAreDialledEveryPumpAndTheLocalEntryNever)
{
    click(HitKind::VoiceChannel, "c_lounge");
    // Bob gets an entry without a ticket and Cleo one with a ticket. Of the three members just one
    // is dialled: Bob has nothing to dial, and the local user is left out despite having a ticket.
    expect_ok(document::add_voice_member(doc, "c_lounge", "u_bob"));
    expect_ok(document::add_voice_member(doc, "c_lounge", "u_cleo"));
    expect_ok(document::set_call_ticket(doc, "c_lounge", "u_cleo", "sim://cleo"));
    frame();
    auto peers = app->media->known_peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].first, "u_cleo");
    // The stage lists everyone: the local user first.
    EXPECT_EQ(app->call_members.size(), 3u);
}

TEST_F(Call, WithoutTheCallPermissionNothingJoins)
{
    app->permissions = ui::PermissionContext::permissive().revoking(ui::Capability::Call);
    frame();
    click(HitKind::VoiceChannel, "c_lounge");
    EXPECT_FALSE(app->call.in_call);
    EXPECT_FALSE(member(doc, "c_lounge", "u_ada"));
    EXPECT_EQ(app->last_cue, CallCue::None);
}

TEST_F(Call, TheHeadersCallChipJoinsTheWorkspacesVoiceChannelThenShowsTheStage)
{
    // c_studio is a voice channel of ws_home too, yet the chip picks c_lounge. The same click
    // joins when no call is running and opens the stage when one is.
    click(HitKind::StartCall);
    ASSERT_TRUE(app->call.in_call);
    EXPECT_EQ(app->call.channel, "c_lounge");
    EXPECT_FALSE(app->call.expanded);
    click(HitKind::StartCall);
    EXPECT_TRUE(app->call.expanded);
    // Esc steps the stage back to the floating window; the call goes on.
    key(ui::Key::Escape);
    EXPECT_FALSE(app->call.expanded);
    EXPECT_TRUE(app->call.in_call);
}

} // namespace
} // namespace core
