#include "src/platform/ui/font_warmup.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"

#include <pango/pangocairo.h>

#include <atomic>

namespace ui {

namespace {

// The sizes and weights the chat window draws text at, the most used first:
// whatever is loaded by the time the first frame is drawn is not loaded
// again, and the rest loads when first drawn. The sample touches the common
// Latin glyphs, the CJK fallback and the emoji font.
struct Face {
    double size;
    FontWeight weight;
};
constexpr Face faces[] = { { 15, FontWeight::Normal }, { 11.5, FontWeight::Normal }, { 11, FontWeight::Normal },
    { 14, FontWeight::Normal }, { 16, FontWeight::Semibold }, { 12.5, FontWeight::Normal }, { 12, FontWeight::Normal },
    { 14.5, FontWeight::Semibold }, { 13.5, FontWeight::Normal }, { 13, FontWeight::Semibold },
    { 13, FontWeight::Normal }, { 17, FontWeight::Bold }, { 16, FontWeight::Normal }, { 14, FontWeight::Semibold },
    { 12, FontWeight::Medium }, { 18, FontWeight::Normal }, { 20, FontWeight::Bold }, { 30, FontWeight::Bold } };
constexpr char sample[] = "Ag # general · You 12:34 — Message 👍🎉😀 你好 é";

} // namespace

struct FontWarmup::State {
    std::thread worker;
    std::atomic<bool> stop = false; // the drawing thread wants the map now
    PangoFontMap* map = nullptr;    // written by the worker, read after the join
};

FontWarmup FontWarmup::start(float text_scale)
{
    FontWarmup warmup;
    warmup.m_state = std::make_unique<State>();
    State* state = warmup.m_state.get();
    state->worker = std::thread([state, text_scale] {
        // A text renderer made on this thread uses this thread's default font
        // map, which is what the drawing thread adopts afterwards.
        TextRenderer text;
        text.set_text_scale(text_scale);
        for (Face const& face : faces) {
            if (state->stop.load(std::memory_order_relaxed))
                break;
            (void)text.measure_weighted(sample, face.size, face.weight);
        }
        state->map = PANGO_FONT_MAP(g_object_ref(pango_context_get_font_map(text.context())));
    });
    return warmup;
}

FontWarmup::~FontWarmup()
{
    if (!m_state)
        return;
    m_state->stop = true;
    if (m_state->worker.joinable())
        m_state->worker.join();
    if (m_state->map)
        g_object_unref(m_state->map);
}

FontWarmup::FontWarmup(FontWarmup&&) noexcept = default;
FontWarmup& FontWarmup::operator=(FontWarmup&&) noexcept = default;

void FontWarmup::adopt()
{
    if (!m_state)
        return;
    // What is loaded by now serves; the first frame does not wait for more.
    m_state->stop = true;
    if (m_state->worker.joinable())
        m_state->worker.join();
    if (!m_state->map)
        return;
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(m_state->map));
    g_object_unref(m_state->map);
    m_state->map = nullptr;
}

} // namespace ui
