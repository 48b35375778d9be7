#pragma once

// A paragraph of differently styled runs (message text with coloured mentions
// on tinted backgrounds), shaped once and drawn as often as needed. The owner
// keeps it between frames while its runs and width are unchanged.

#include "src/platform/ui/color.h"
#include "src/platform/ui/font_weight.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/pango_handle.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

class Painter;
class TextRenderer;

struct RichRun {
    std::string text;
    Color color;
    FontWeight weight = FontWeight::Normal;
    std::optional<Color> background; // a rounded tint behind the run
};

class RichTextLayout {
public:
    // `max_width` <= 0 lays the text out on one line (explicit line breaks
    // still break). The renderer must outlive the layout.
    RichTextLayout(TextRenderer& renderer, std::vector<RichRun> runs, double size, double max_width);

    Size size() const { return m_size; }
    int line_count() const;
    std::string const& text() const { return m_text; }
    std::vector<RichRun> const& runs() const { return m_runs; }

    // Rectangles (relative to the layout's top left) covered by run `index`,
    // one per line it spans; empty for an index past the end.
    std::vector<Rect> run_rects(std::size_t index) const;

    void draw(Painter& painter, Point top_left) const;

private:
    std::vector<RichRun> m_runs;
    std::vector<std::size_t> m_run_starts; // byte offset of each run in m_text
    std::string m_text;
    double m_font_size = 0;
    detail::LayoutHandle m_layout;
    Size m_size;
};

} // namespace ui
