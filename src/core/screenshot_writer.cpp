#include "src/core/screenshot_writer.h"

#include "src/core/chat_app.h"
#include "src/core/chat_launch.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/ui/launch/launch.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/write_creating_parent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace core {

base::Result<void, std::string> write_screenshot(ui::launch::ScreenshotRequest const& request)
{
    if (request.scene) {
        auto const& names = screenshot_scene_names;
        if (std::find(names.begin(), names.end(), *request.scene) == names.end())
            return base::unexpected("unknown scene \"" + *request.scene + "\"");
    }
    if (!request.output)
        return base::unexpected(std::string("no output file"));

    ui::Theme theme = ui::launch::shot_theme(request);
    ui::Size size = request.explicit_size.value_or(ui::Size { 1280, 800 });
    int width = static_cast<int>(std::lround(size.width * theme.scale));
    int height = static_cast<int>(std::lround(size.height * theme.scale));
    auto renderer = ui::OffscreenRenderer::create(width, height);
    if (!renderer)
        return base::unexpected(ui::render_error_text(renderer.error()));

    auto document = persist::in_memory();
    ChatApp app;
    app.pump(document->document());
    // Pictures load on background threads; a shot waits for them so that it
    // shows what a user would see a moment later.
    app.images->block_until_idle();

    ui::TextRenderer text;
    text.set_text_scale(theme.scale);
    text.begin_frame();
    auto permissions = ui::PermissionContext::permissive();
    auto presence = ui::PresenceCtx::empty();
    auto rendered = (*renderer)->render([&](ui::Painter& painter) {
        painter.clear(theme.colors.surface);
        ui::DrawContext context { painter, text, theme, { 0, 0, static_cast<double>(width), static_cast<double>(height) },
            std::chrono::steady_clock::now() };
        app.draw_with_contexts(context, permissions, presence);
    });
    if (!rendered)
        return base::unexpected(ui::render_error_text(rendered.error()));
    auto png = (*renderer)->encode_png();
    if (!png)
        return base::unexpected(ui::render_error_text(png.error()));
    auto written = zuda_duroda_varo::write_creating_parent(*request.output, *png);
    if (!written)
        return base::unexpected(written.error());
    std::printf("chat: wrote shot to %s\n", request.output->string().c_str());
    std::fflush(stdout);
    return {};
}

} // namespace core
