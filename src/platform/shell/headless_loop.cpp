#include "src/platform/shell/headless_loop.h"

#include "src/platform/shell/app_bus.h"
#include "src/platform/shell/document_session.h"
#include "src/platform/ui/app.h"

#include <algorithm>
#include <poll.h>

namespace shell {

namespace {

constexpr auto busy_frame_interval = std::chrono::milliseconds(16);

// Milliseconds to sleep for poll(); -1 = until a descriptor is readable.
int sleep_millis(ui::App const& app, docsync::SyncService const* sync)
{
    std::optional<std::chrono::steady_clock::duration> wait;
    if (app.is_busy())
        wait = busy_frame_interval;
    if (auto due = sync ? sync->next_wakeup() : std::nullopt) {
        auto until = std::max(*due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        wait = wait ? std::min(*wait, until) : until;
    }
    if (!wait)
        return -1;
    // Round up, so a due redial is not missed by a millisecond and spun on.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
}

} // namespace

LoopEnd run_headless_frames(persist::DocumentStore& store, ui::App& app, docsync::SyncService* sync, int stop_fd,
    AppBus* bus)
{
    DocumentSession session(store, sync);
    for (;;) {
        session.before_pump();
        app.pump(session.document());
        session.after_pump();

        // The bus's descriptor stays readable while requests wait, so one
        // left for the next pump comes round without sleeping.
        pollfd fds[4] = { { stop_fd, POLLIN, 0 }, { sync ? sync->wake_fd() : -1, POLLIN, 0 },
            { app.wake_fd(), POLLIN, 0 }, { bus ? bus->wake_fd() : -1, POLLIN, 0 } };
        ::poll(fds, 4, sleep_millis(app, sync));
        if (fds[0].revents & POLLIN)
            break;
        if (bus)
            bus->run_pending(app, session.document());
    }
    return session.close() ? LoopEnd::Closed : LoopEnd::SaveFailed;
}

} // namespace shell
