// Presenting the screen in a call. The desktop decides what may be captured:
// the screen source asks it (the desktop shows its own picker) while the
// window keeps drawing and the call keeps running; the pump takes the answer
// and starts the capture of the granted PipeWire node on a thread of its own,
// then the sender once the capture runs.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"

#include "src/calls/media_pipelines.h"

namespace core {

void toggle_screen_share(ChatApp& app)
{
    auto& call = app.call;
    if (!call.in_call)
        return;
    auto const& me = app.presence.identity.user_id;
    if (call.sharing) {
        call.sharing = false;
        app.stop_screen_capture();
        app.apply(chat_actions::SetScreenShare { call.channel, me, false });
        app.surface_changed = true;
        return;
    }
    if (app.pending_screen) {
        app.screen_source->cancel();
        app.drop_pending_screen();
        return;
    }
    if (!app.permissions.check(ui::Capability::Call) || !app.screen_source)
        return;
    if (auto request = app.screen_source->start())
        app.pending_screen = ChatApp::PendingScreen { request, false };
}

void call_share_screen(ChatApp& app, chat_ui::HitTarget const&)
{
    toggle_screen_share(app);
}

void ChatApp::poll_screen_source()
{
    std::erase_if(dropped_screen_launches, [](auto const& launch) { return launch->done(); });
    if (!screen_source)
        return;
    bool restoring = pending_screen && pending_screen->restoring;
    auto refuse = [&] {
        screen_source->cancel();
        if (restoring)
            abandon_restore();
    };

    if (pending_screen && pending_screen->launch) {
        auto& launch = pending_screen->launch;
        if (!launch->done())
            return;
        auto grant = launch->grant();
        auto capture = launch->take();
        pending_screen.reset();
        // The permission may have gone while the capture started; leaving
        // the call would have dropped the launch already.
        if (!call.in_call || !permissions.check(ui::Capability::Call)
            || !start_screen_capture(grant, std::move(capture))) {
            refuse();
            return;
        }
        call.sharing = true;
        dispatch(*m_document, chat_actions::SetScreenShare { call.channel, presence.identity.user_id, true });
        surface_changed = true;
        if (restoring)
            complete_restore();
        return;
    }

    auto answer = screen_source->poll();
    if (!answer || !pending_screen || answer->request != pending_screen->request)
        return;
    // The call ended, or the permission went, while the desktop asked.
    if (!answer->grant || !call.in_call || !permissions.check(ui::Capability::Call)) {
        pending_screen.reset();
        refuse();
        return;
    }
    auto grant = *answer->grant;
    pending_screen->launch = std::make_unique<ScreenLaunch>(grant,
        [start = launch_screen_pipeline, description = screen_pipeline(grant), grant] {
            return start(description, grant.width, grant.height);
        });
}

void ChatApp::drop_pending_screen()
{
    if (pending_screen && pending_screen->launch)
        dropped_screen_launches.push_back(std::move(pending_screen->launch));
    pending_screen.reset();
}

bool ChatApp::start_screen_capture(portal::ScreenGrant const& grant, std::optional<calls::VideoCapture> capture)
{
    if (!capture) {
        call_status = "Screen sharing stopped: the screen could not be captured";
        return false;
    }
    auto sender = callstream::VideoStreamSender::create(grant.width, grant.height, 30);
    if (!sender) {
        call_status = "Screen sharing stopped: " + sender.error().message;
        return false;
    }
    call_media.screen = std::move(*capture);
    call_media.screen_sender.emplace(std::move(*sender));
    if (media)
        media->start_publishing(calls::MediaKind::Screen);
    // A status from an earlier share that stopped is old news now.
    if (call_status && call_status->starts_with("Screen sharing stopped: "))
        call_status.reset();
    return true;
}

void ChatApp::stop_screen_capture()
{
    call_media.screen.reset();
    call_media.screen_sender.reset();
    if (media)
        media->stop_publishing(calls::MediaKind::Screen);
    drop_pending_screen();
    // Ends the desktop's cast too, so its "sharing" indicator goes away.
    if (screen_source)
        screen_source->cancel();
}

} // namespace core
