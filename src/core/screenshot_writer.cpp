#include "src/core/screenshot_writer.h"

#include "src/core/chat_app.h"
#include "src/core/chat_launch.h"
#include "src/core/screenshot_scenes.h"
#include "src/platform/base/atomic_file.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/launch.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace core {

base::Result<void, std::string> write_screenshot(shell::ScreenshotRequest const& request)
{
    if (!request.output)
        return base::unexpected(std::string("missing screenshot output."));
    std::string scene = request.scene.value_or(std::string());

    ui::Theme theme = shell::shot_theme(request);
    ui::Size size = request.explicit_size.value_or(ui::Size { 1280, 800 });
    int width = static_cast<int>(std::lround(size.width * theme.scale));
    int height = static_cast<int>(std::lround(size.height * theme.scale));
    auto renderer = ui::OffscreenRenderer::create(width, height);
    if (!renderer)
        return base::unexpected(ui::render_error_text(renderer.error()));

    auto document = persist::in_memory();
    auto created = ChatApp::create(scene_seed_mode(scene));
    ChatApp& app = *created;
    apply_scene_preset(app, scene);
    app.pump(document->document());
    apply_scene_after_pump(app, scene);
    // Pictures load on background threads; a shot waits for them so that it
    // shows what a user would see a moment later.
    app.images->block_until_idle();

    auto layout = ui::widget::layout::compute_widget_layout(app.build_layout(),
        { static_cast<double>(width), static_cast<double>(height) });
    if (!layout)
        return base::unexpected(ui::widget::layout_error_text(layout.error()));
    app.after_layout(*layout);
    apply_scene_after_layout(app, scene);

    ui::TextRenderer text;
    text.set_text_scale(theme.scale);
    text.begin_frame();
    auto permissions = ui::PermissionContext::permissive();
    auto presence = ui::PresenceCtx::empty();
    auto draw = [&] {
        return (*renderer)->render([&](ui::Painter& painter) {
            painter.clear(theme.colors.surface);
            ui::DrawContext context { painter, text, theme,
                { 0, 0, static_cast<double>(width), static_cast<double>(height) }, std::chrono::steady_clock::now() };
            app.draw_with_contexts(context, permissions, presence);
            // A floating window that lives in a desktop surface of its own
            // shows where the desktop has it, over the application, as a
            // user would see the two.
            if (auto rect = app.floating_surface_rect()) {
                ui::surface::shadow(painter, *rect, 16, theme, ui::surface::Elevation::Raised);
                painter.save();
                painter.translate(rect->x0, rect->y0);
                ui::DrawContext surface { painter, text, theme, { 0, 0, rect->width(), rect->height() },
                    context.now };
                app.draw_floating_surface(surface);
                painter.restore();
            }
        });
    };
    std::size_t decoded = app.images->decode_count();
    auto rendered = draw();
    // Views ask for the pictures they show as they draw them: a scene that
    // got any new one is drawn again with it.
    app.images->block_until_idle();
    if (rendered && app.images->decode_count() != decoded) {
        text.begin_frame();
        rendered = draw();
    }
    if (!rendered)
        return base::unexpected(ui::render_error_text(rendered.error()));
    auto png = (*renderer)->encode_png();
    if (!png)
        return base::unexpected(ui::render_error_text(png.error()));
    // Written under a hidden temporary name first and then renamed, so a
    // reader never sees half a file and parallel shots never collide.
    auto const& output = *request.output;
    std::filesystem::path directory = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
    std::string file_name = output.has_filename() ? output.filename().string() : std::string("chat.png");
    auto written = base::write_file_atomically(directory / file_name, *png,
        { .create_parents = true,
            .temp_path = directory / ("." + file_name + ".partial-" + std::to_string(::getpid())) });
    if (!written && !written.error().replaced())
        return base::unexpected(written.error().message());
    std::printf("chat: wrote shot to %s\n", request.output->string().c_str());
    std::fflush(stdout);
    return {};
}

} // namespace core
