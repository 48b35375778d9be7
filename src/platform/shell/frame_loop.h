#pragma once

#include "src/platform/docsync/sync_service.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/launch_description.h"
#include "src/platform/ui/window.h"

namespace a11y {
class Bridge;
}

namespace ui {
class App;
}

namespace shell {

class AppBus;

enum class LoopEnd {
    Closed,     // the user closed the window and the document was closed cleanly
    SaveFailed, // closing the document at the end failed (reported on stderr)
};

// Drives `app` frame by frame until the window is closed: each frame pumps
// the document, lays out, draws and presents, then handles the input that
// arrived, and saves the frame's changes. Between frames it sleeps in the
// window's event wait unless the application reports itself busy. Closes the
// store at the end.
// With `sync`, peers' changes are merged before each pump and the frame's
// changes pushed after its save; their arrival wakes the loop for a frame.
// With `accessibility`, the loop serves screen readers between frames (their
// requests wake it) and tells the bridge of every frame drawn; a request
// that changed the application gets a frame.
// With `bus`, requests of other software run between frames, as input does
// (the bus wakes the window's event wait when one arrives).
LoopEnd run_frames(LaunchDescription const& description, ui::Window& window, persist::DocumentStore& store,
    ui::App& app, ThemeSettings const& theme, docsync::SyncService* sync = nullptr,
    a11y::Bridge* accessibility = nullptr, AppBus* bus = nullptr);

} // namespace shell
