#pragma once

#include "src/platform/docsync/sync_service.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/frame_loop.h"

namespace ui {
class App;
}

namespace shell {

class AppBus;

// Drives `app` without a window until `stop_fd` becomes readable (a signalfd
// for SIGINT and SIGTERM in the real program): each frame merges what peers
// sent, pumps the document, saves the frame's changes and pushes them to
// peers. Between frames it sleeps until sync has news, a redial is due, or —
// while the application reports itself busy — the next frame interval.
// With `bus`, requests of other software wake it too and run after the
// frame. Closes the store at the end. `sync` and `bus` may be null.
LoopEnd run_headless_frames(persist::DocumentStore& store, ui::App& app, docsync::SyncService* sync, int stop_fd,
    AppBus* bus = nullptr);

} // namespace shell
