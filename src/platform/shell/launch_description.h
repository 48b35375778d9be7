#pragma once

// What an application hands the framework to be run: identity, hooks, the
// factory of its application object and its screenshot scenes.

#include "src/platform/base/result.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/ui/colors.h"
#include "src/platform/ui/geometry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class App;
}

namespace shell {

namespace app {
class App;
}

// How a screenshot is themed.
struct ThemeSettings {
    ui::ColorScheme scheme = ui::ColorScheme::Dark;
    float scale = 1.0f;
};

struct ScreenshotRequest {
    std::optional<std::filesystem::path> output;
    std::optional<std::string> scene; // absent = the default view
    std::optional<ui::Size> explicit_size;
    ThemeSettings theme;
};

using DocumentStoreHook = std::function<base::Result<std::unique_ptr<persist::DocumentStore>, persist::StoreError>(
    persist::AppKey const&, persist::Options const&)>;

struct LaunchDescription {
    std::string app_id;
    std::string window_title; // empty = the app id

    // Extra inputs the framework loads before the factory runs; all optional.
    std::vector<std::filesystem::path> font_files;
    std::vector<std::string> catalogue_resources; // Fluent sources for I18nManager, "en-US"
    std::vector<std::string> url_schemes;         // schemes the app opens links for
    std::vector<std::string> accepted_mime_types; // what may be dropped on the window

    std::vector<std::string> screenshot_scenes;
    std::function<std::unique_ptr<ui::App>()> factory;
    std::function<base::Result<void, std::string>(ScreenshotRequest const&)> screenshot_writer;
    // Registers the application's action decoders with the framework's
    // action host before the factory runs; the application made next is
    // handed that host (ui::App::adopt_action_host).
    std::function<void(app::App&)> action_registry_hook;
    ui::Size default_size { 1280, 800 };
    // Asked when the user closes the window; false keeps it open.
    std::function<bool()> close_requested = [] { return true; };
    DocumentStoreHook document_store_hook;
    std::function<void()> on_started;  // after the first frame is on screen
    std::function<void()> on_shutdown; // after the document is closed

    bool start_fullscreen = false;
    bool borderless = false;
    bool resizable = true;
    bool high_dpi = true;
};

} // namespace shell
