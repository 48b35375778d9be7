/*
 * Fills in the description from which the framework launches the chat, and sets up the
 * shared-content store. The description holds plain values and callbacks, so the application
 * object is created and the actions are registered when the host calls back, not while it is being
 * built. The store is separate process-wide state: a failure to create it is logged and startup
 * goes on.
 */
#include "src/core/chat_launch.h"

#include "src/actions/chat_action_decoder.h"
#include "src/core/chat_app.h"
#include "src/core/document_store_hook.h"
#include "src/core/screenshot_writer.h"
#include "src/platform/shell/app/app.h"
#include "src/platform/store/blob_registry.h"
#include "src/platform/store/global_store.h"

#include <glib.h>

namespace core {

shell::LaunchDescription chat_launch_description()
{
    shell::LaunchDescription description;
    description.app_id = app_id;
    description.screenshot_scenes.assign(screenshot_scene_names.begin(), screenshot_scene_names.end());
    description.factory = []() -> std::unique_ptr<ui::App> { return ChatApp::create(SeedMode::Live); };
    description.screenshot_writer = write_screenshot;
    description.action_registry_hook = [](shell::app::App& host) {
        // The host is fresh, so this fails only when the code is wrong.
        auto registered = chat_actions::register_chat_action_decoder(host.action_registry_mut());
        if (!registered)
            base::stop(("cannot register the chat actions: " + registered.error().display()).c_str());
    };
    description.default_size = { 1280, 800 };
    description.close_requested = [] { return true; };
    description.document_store_hook = open_document_store;
    description.start_fullscreen = false;
    description.borderless = false;
    description.resizable = true;
    description.high_dpi = true;
    return description;
}

void configure_blob_store()
{
    // The registry gets the same key limit as the store, 16384, and keeps it even if creating the
    // store fails.
    store::process_blob_registry()->set_max_keys(blob_store_limits.max_tracked_keys);
    auto created = store::FsBlobStore::create(store::FsBlobStore::default_root(), blob_store_limits);
    if (!created) {
        g_log("vuma-chat", G_LOG_LEVEL_WARNING, "shared-content store unavailable: %s",
            created.error().message.c_str());
        return;
    }
    store::set_store(std::move(*created));
}

} // namespace core
