// The call beyond the stage: asking the desktop for a screen to share, the
// floating call window moving out to a desktop surface of its own and back,
// and the call travelling to another surface of the application.

#include "src/core/area_effects.h"
#include "src/document/readers.h"
#include "tests/core/window_fixture.h"
#include "tests/support/scripted_screen_source.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace core::testing;
using test_support::ScriptedScreenSource;
namespace rc = ui::realtime_continuity;
namespace fs = ui::floating_surface;

bool sharing_in_document(crdt::Document const& doc, std::string const& channel, std::string const& user)
{
    for (auto const& m : document::read_voice_members(doc, channel)) {
        if (m.user == user)
            return m.sharing;
    }
    return false;
}

class CallSurfaces : public Window {
protected:
    void SetUp() override
    {
        Window::SetUp();
        auto source = std::make_unique<ScriptedScreenSource>();
        screen = source.get();
        app->screen_source = std::move(source);
        click(HitKind::VoiceChannel, "c_lounge");
        ASSERT_TRUE(app->call.in_call);
        frame();
    }

    void press(ui::EventKind kind, ui::Point at)
    {
        app->handle_event(ui::Event::pointer(kind, at, ui::PointerButton::Primary));
    }

    ScriptedScreenSource* screen = nullptr;
};

// The desktop's picker may stay up for minutes: the window keeps drawing,
// and nothing is announced until the desktop grants a screen.
TEST_F(CallSurfaces, ShareScreenWaitsForTheDesktopAndADeclineOrWithdrawalSendsNothing)
{
    screen->answer_immediately = false;
    screen->grant.reset(); // the user will cancel the picker
    click(HitKind::CallExpand);
    click(HitKind::CallShareScreen);
    EXPECT_EQ(screen->starts, 1);
    EXPECT_TRUE(app->pending_screen);
    frame();
    frame();
    EXPECT_FALSE(app->call.sharing);
    EXPECT_TRUE(app->is_busy());

    screen->answer_now();
    frame();
    EXPECT_FALSE(app->pending_screen);
    EXPECT_FALSE(app->call.sharing);
    EXPECT_FALSE(sharing_in_document(doc, "c_lounge", "u_ada"));
    EXPECT_FALSE(app->call_status);

    // A second press while the desktop asks withdraws the request; so does
    // leaving the call.
    click(HitKind::CallShareScreen);
    ASSERT_TRUE(app->pending_screen);
    int cancels = screen->cancels;
    click(HitKind::CallShareScreen);
    EXPECT_FALSE(app->pending_screen);
    EXPECT_GT(screen->cancels, cancels);
    click(HitKind::CallShareScreen);
    ASSERT_TRUE(app->pending_screen);
    cancels = screen->cancels;
    click(HitKind::CallLeave);
    EXPECT_FALSE(app->pending_screen);
    EXPECT_GT(screen->cancels, cancels);

    // Without the call permission the desktop is not even asked.
    click(HitKind::VoiceChannel, "c_lounge");
    app->permissions = ui::PermissionContext::permissive().revoking(ui::Capability::Call);
    int starts = screen->starts;
    toggle_screen_share(*app);
    EXPECT_EQ(screen->starts, starts);
}

// Dragging the panel's grip out of the window asks for a desktop surface;
// the surface's events move it, and bring it home.
TEST_F(CallSurfaces, TheFloatingWindowDetachesToADesktopSurfaceAndComesBack)
{
    auto attached = app->floating_attached_rect();
    ASSERT_TRUE(attached);
    EXPECT_FALSE(app->floating_surface_rect());
    EXPECT_EQ(app->floating_surface_id(), "chat-call:c_lounge");

    // A press on the header and a drag to the right, out of the window.
    ui::Point grip { attached->center().x, attached->y0 + 15 };
    press(ui::EventKind::PointerDown, grip);
    EXPECT_TRUE(app->floating_drag_active());
    for (double dx = 0; dx <= 900; dx += 60)
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, { grip.x + dx, grip.y }));
    press(ui::EventKind::PointerUp, { grip.x + 900, grip.y });
    EXPECT_FALSE(app->floating_drag_active());
    auto request = app->take_detach_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "chat-call:c_lounge");
    EXPECT_EQ(request->title, "Active call");
    EXPECT_EQ(request->app_id, "so.vuma.chat");
    EXPECT_EQ(request->key, "active-call:c_lounge");
    EXPECT_DOUBLE_EQ(request->rect.width(), attached->width());
    EXPECT_DOUBLE_EQ(request->rect.height(), attached->height());
    EXPECT_FALSE(app->take_detach_request()); // taken once
    auto surface = app->floating_surface_rect();
    ASSERT_TRUE(surface);
    EXPECT_FALSE(app->floating_attached_rect());

    // The desktop moves the surface; bad rectangles and other ids change nothing.
    ui::Rect moved { 1500, 100, 1500 + surface->width(), 100 + surface->height() };
    app->handle_floating_surface_event({ "chat-call:c_lounge", fs::SurfaceEventKind::Moved, moved });
    EXPECT_EQ(app->floating_surface_rect(), moved);
    app->handle_floating_surface_event({ "chat-call:c_lounge", fs::SurfaceEventKind::Moved, { 0, 0, -5, 10 } });
    app->handle_floating_surface_event({ "chat-call:c_other", fs::SurfaceEventKind::Moved, { 0, 0, 50, 50 } });
    EXPECT_EQ(app->floating_surface_rect(), moved);

    // Drawn into its surface, the panel's buttons work from there.
    auto renderer = ui::OffscreenRenderer::create(static_cast<int>(moved.width()), static_cast<int>(moved.height()));
    ASSERT_TRUE(renderer);
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::for_scheme(ui::ColorScheme::Dark, 1);
    (void)(*renderer)->render([&](ui::Painter& painter) {
        ui::DrawContext context { painter, text, theme, { 0, 0, moved.width(), moved.height() },
            std::chrono::steady_clock::now() };
        app->draw_floating_surface(context);
    });
    ASSERT_FALSE(app->floating.surface_hits.empty());
    auto mute = std::find_if(app->floating.surface_hits.begin(), app->floating.surface_hits.end(),
        [](auto const& r) { return r.target.kind == HitKind::CallMute; });
    ASSERT_NE(mute, app->floating.surface_hits.end());
    EXPECT_TRUE(moved.contains(mute->rect.center())); // in the application window's coordinates
    bool muted = app->call.muted;
    app->handle_floating_surface_input(
        ui::Event::pointer(ui::EventKind::PointerDown, mute->rect.center(), ui::PointerButton::Primary));
    EXPECT_NE(app->call.muted, muted);

    // Closing the surface brings the panel home; the desktop letting go
    // finishes the hand-off, and the call goes on throughout.
    app->handle_floating_surface_event({ "chat-call:c_lounge", fs::SurfaceEventKind::Closed, {} });
    EXPECT_FALSE(app->floating_surface_rect());
    EXPECT_EQ(app->floating.placement.mode(), ui::FloatingMode::Returning);
    app->handle_floating_surface_event({ "chat-call:c_lounge", fs::SurfaceEventKind::Adopted, {} });
    EXPECT_EQ(app->floating.placement.mode(), ui::FloatingMode::Attached);
    EXPECT_TRUE(app->floating_attached_rect());
    EXPECT_TRUE(app->call.in_call);

    // Leaving ends the window and its surface id.
    click(HitKind::CallLeave);
    EXPECT_FALSE(app->floating_surface_id());
    EXPECT_FALSE(app->floating_attached_rect());
}

// Delivers what one surface says to the other, as the framework's
// continuity service would: the offer becomes a hand-off, the adoption goes
// back to the surface that offered.
struct ContinuityService {
    int handoffs = 0;

    void hand_off(ChatApp& from, ChatApp& to)
    {
        auto offer = from.poll_continuity();
        ASSERT_TRUE(offer);
        ASSERT_EQ(offer->kind, rc::MessageKind::Offer);
        EXPECT_EQ(offer->app_id, "so.vuma.chat");
        std::string key = "handoff-" + std::to_string(++handoffs);
        from.handle_continuity_event({ rc::EventKind::HandoffPending, key, {}, offer->payload });
        to.handle_continuity_event({ rc::EventKind::HandoffPending, key, {}, offer->payload });
        to.handle_continuity_event({ rc::EventKind::Incoming, key, "vuma.chat", offer->payload });
        to.handle_continuity_event({ rc::EventKind::RestoreReady, {}, {}, {} });
    }

    // The receiving surface's answer, passed on.
    std::optional<rc::ContinuityMessage> settle(ChatApp& from, ChatApp& to)
    {
        auto answer = to.poll_continuity();
        if (answer && answer->kind == rc::MessageKind::Adopted)
            from.handle_continuity_event({ rc::EventKind::AdoptedElsewhere, answer->key, {}, {} });
        return answer;
    }
};

TEST_F(CallSurfaces, ACallHandedToAnotherSurfaceIsRestoredThereAndLeftHere)
{
    toggle_audio_only(*app);
    auto offer = app->poll_continuity();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->payload,
        R"({"workspace_id":"ws_home","channel_id":"c_lounge",)"
        R"("media":{"microphone":true,"camera":false,"screen_share":false,"share_audio":false},)"
        R"("controls":{"microphone_muted":false,"camera_muted":true,"screen_share_paused":false,)"
        R"("share_audio_muted":true}})");
    EXPECT_FALSE(app->poll_continuity()); // once, until the service asks again
    app->handle_continuity_event({ rc::EventKind::ResetOffered, {}, {}, {} });

    // The other surface: the same document, another replica's identity.
    auto other = live_app(LocalIdentity { "u_eve", "Eve", "EV", 2 });
    other->screen_source = std::make_unique<ScriptedScreenSource>();
    other->pump(doc);
    ContinuityService service;
    service.hand_off(*app, *other);
    other->pump(doc);
    EXPECT_TRUE(other->call.in_call);
    EXPECT_EQ(other->call.channel, "c_lounge");
    EXPECT_TRUE(other->call.audio_only); // no camera came along
    EXPECT_FALSE(other->call.muted);
    EXPECT_EQ(other->last_cue, CallCue::None);
    // The restored call announces its replica, so the others can reach it.
    other->pump(doc);
    auto members = document::read_voice_members(doc, "c_lounge");
    EXPECT_TRUE(std::any_of(members.begin(), members.end(), [](auto const& m) { return m.user == "u_eve"; }));

    auto answer = service.settle(*app, *other);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, rc::MessageKind::Adopted);
    EXPECT_EQ(answer->key, "handoff-1");
    // A surface with a hand-off pending offers nothing.
    EXPECT_FALSE(other->poll_continuity());

    // The surface that handed the call off leaves it, silently.
    app->last_cue = CallCue::None;
    frame();
    EXPECT_FALSE(app->call.in_call);
    EXPECT_EQ(app->last_cue, CallCue::None);
    EXPECT_TRUE(app->media->published_kinds().empty());
    members = document::read_voice_members(doc, "c_lounge");
    EXPECT_FALSE(std::any_of(members.begin(), members.end(), [](auto const& m) { return m.user == "u_ada"; }));
}

TEST_F(CallSurfaces, RestoringOnlyTakesTheRecordedValidCallAndRefusesWhenTheScreenCannotFollow)
{
    auto other = live_app(LocalIdentity { "u_eve", "Eve", "EV", 2 });
    auto source = std::make_unique<ScriptedScreenSource>();
    auto* other_screen = source.get();
    other->screen_source = std::move(source);
    other->pump(doc);
    auto send = [&](std::string const& recorded, std::string const& incoming, std::string const& app_key) {
        other->handle_continuity_event({ rc::EventKind::HandoffPending, "k1", {}, recorded });
        other->handle_continuity_event({ rc::EventKind::Incoming, "k1", app_key, incoming });
        other->handle_continuity_event({ rc::EventKind::RestoreReady, {}, {}, {} });
        other->pump(doc);
    };
    calls::ChatCallContinuation call { "ws_home", "c_lounge", { true, true, false, false }, { true, false, false, true } };
    auto json = calls::to_json(call);
    auto with = [&](auto change) {
        auto c = call;
        change(c);
        return calls::to_json(c);
    };
    struct Case {
        std::string name;
        std::string recorded;
        std::string incoming;
        std::string app_key;
    };
    std::vector<Case> ignored {
        { "another application's", json, json, "org.other.App" },
        { "not what the hand-off recorded", json, with([](auto& c) { c.controls.microphone_muted = false; }),
            "vuma.chat" },
        { "shared audio", with([](auto& c) { c.media.share_audio = true; }),
            with([](auto& c) { c.media.share_audio = true; }), "vuma.chat" },
        { "no microphone", with([](auto& c) { c.media.microphone = false; }),
            with([](auto& c) { c.media.microphone = false; }), "vuma.chat" },
        { "a bad channel id", with([](auto& c) { c.channel_id = "c lounge"; }),
            with([](auto& c) { c.channel_id = "c lounge"; }), "vuma.chat" },
        { "not JSON", json, "{\"workspace_id\":", "vuma.chat" },
    };
    for (auto const& k : ignored) {
        SCOPED_TRACE(k.name);
        send(k.recorded, k.incoming, k.app_key);
        EXPECT_FALSE(other->call.in_call);
        EXPECT_FALSE(other->poll_continuity());
    }

    // A call that was presenting asks the desktop again; when the desktop
    // declines, the restore is refused and nothing stays behind.
    other_screen->grant.reset();
    auto presenting = with([](auto& c) { c.media.screen_share = true; });
    send(presenting, presenting, "vuma.chat");
    EXPECT_EQ(other_screen->starts, 1);
    other->pump(doc);
    EXPECT_FALSE(other->call.in_call);
    auto refused = other->poll_continuity();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, rc::MessageKind::Refused);
    EXPECT_EQ(refused->key, "k1");
    auto members = document::read_voice_members(doc, "c_lounge");
    EXPECT_FALSE(std::any_of(members.begin(), members.end(), [](auto const& m) { return m.user == "u_eve"; }));

    // The valid, recorded call is restored with its controls.
    send(json, json, "vuma.chat");
    EXPECT_TRUE(other->call.in_call);
    EXPECT_TRUE(other->call.muted);
    EXPECT_FALSE(other->call.audio_only);
    auto adopted = other->poll_continuity();
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->kind, rc::MessageKind::Adopted);
    EXPECT_GT(adopted->number, refused->number);
}

} // namespace
} // namespace core
