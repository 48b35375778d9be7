/*
 * Computes where call tiles go, without drawing and without state. The grid scores every column
 * count and keeps the best one, while the presenter layout splits the stage into a featured area
 * and one row of equal tiles below it. Tiles are returned in index order, and a stage that is too
 * small yields none, so a caller has to check the size of the result.
 */
#include "src/ui/call_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chat_ui {

std::vector<ui::Rect> tile_grid(ui::Rect stage, std::size_t count)
{
    double w = stage.width();
    double h = stage.height();
    std::size_t n = std::max<std::size_t>(count, 1);
    if (w <= 1 || h <= 1)
        return {};
    double gap = std::clamp(std::min(w, h) * 0.05, 6.0, 16.0);

    // The column count whose cells are largest while staying near a
    // camera's shape: very wide or very tall cells are penalised.
    std::size_t best_columns = 0;
    double best_score = -std::numeric_limits<double>::max();
    double best_cw = 0;
    double best_ch = 0;
    for (std::size_t c = 1; c <= n; ++c) {
        // Rounded up, so that a partly filled last row is counted.
        std::size_t rows = (n + c - 1) / c;
        double cw = (w - static_cast<double>(c - 1) * gap) / static_cast<double>(c);
        double ch = (h - static_cast<double>(rows - 1) * gap) / static_cast<double>(rows);
        if (cw <= 0 || ch <= 0)
            continue;
        double aspect = cw / ch;
        double shape = aspect > 2.4 ? 2.4 / aspect : aspect < 0.85 ? aspect / 0.85 : 1.0;
        // Four tiles on a 1000×600 stage have a gap of 16. Two columns give cells of 492×292 and
        // score 467; one column scores about 73, three 323 and four 111, so two win.
        double score = shape * std::min(cw, ch * 1.6);
        // Being strict, a tie keeps the smaller column count.
        if (score > best_score) {
            best_score = score;
            best_columns = c;
            best_cw = cw;
            best_ch = ch;
        }
    }
    if (best_columns == 0)
        return {};

    std::vector<ui::Rect> tiles;
    tiles.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t row = i / best_columns;
        std::size_t column = i % best_columns;
        // The last row may be short. Its own width is used to centre it: five tiles in three
        // columns leave two in the middle below.
        std::size_t in_row = std::min(best_columns, n - row * best_columns);
        double row_width = static_cast<double>(in_row) * best_cw + static_cast<double>(in_row - 1) * gap;
        double x = stage.x0 + (w - row_width) / 2 + static_cast<double>(column) * (best_cw + gap);
        double y = stage.y0 + static_cast<double>(row) * (best_ch + gap);
        tiles.push_back({ x, y, x + best_cw, y + best_ch });
    }
    return tiles;
}

PresenterLayout presenter_layout(ui::Rect stage, std::size_t count)
{
    double w = stage.width();
    double h = stage.height();
    // A stage 600 px high gets a strip of 144. At 200 px the minimum of 88 would take too much, so
    // the 40% limit makes it 80.
    double strip = std::min(std::clamp(h * 0.24, 88.0, 190.0), h * 0.4);
    double bottom = std::max(stage.y1 - strip - 14, stage.y0 + 1);
    PresenterLayout out;
    out.featured = { stage.x0, stage.y0, stage.x1, bottom };
    double top = bottom + 14;
    double strip_h = stage.y1 - top;
    if (w <= 1 || strip_h <= 1 || count == 0)
        return out;
    constexpr double gap = 12;
    double n = static_cast<double>(count);
    // Tiles share the width equally but grow no wider than 1.5 times their height. The inner
    // maximum keeps the clamp's bounds in order.
    double tile_w = std::clamp((w - (n - 1) * gap) / n, 1.0, std::max(strip_h * 1.5, 1.0));
    double row_width = n * tile_w + (n - 1) * gap;
    double x = stage.x0 + (w - row_width) / 2;
    for (std::size_t i = 0; i < count; ++i) {
        out.tiles.push_back({ x, top, x + tile_w, stage.y1 });
        x += tile_w + gap;
    }
    return out;
}

} // namespace chat_ui
