#include "src/core/demo_pictures.h"

#include <cairo.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace core {

namespace {

// Text is drawn as bars, the way a mockup stands in for copy: the pictures
// then look the same whatever fonts the machine has.

struct Rgb {
    double r, g, b;
};

constexpr Rgb rgb(std::uint32_t hex)
{
    return { ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0 };
}

void set(cairo_t* cr, Rgb c, double alpha = 1)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min({ r, w / 2, h / 2 });
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

void fill_rounded(cairo_t* cr, double x, double y, double w, double h, double r, Rgb c, double alpha = 1)
{
    rounded(cr, x, y, w, h, r);
    set(cr, c, alpha);
    cairo_fill(cr);
}

void circle(cairo_t* cr, double cx, double cy, double r, Rgb c, double alpha = 1)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    set(cr, c, alpha);
    cairo_fill(cr);
}

// A line of placeholder copy: a bar as tall as the text's x-height.
void bar(cairo_t* cr, double x, double y, double w, double h, Rgb c, double alpha = 1)
{
    fill_rounded(cr, x, y, w, h, h / 2, c, alpha);
}

// A soft shadow under a rounded card: a few widening, fading outlines.
void soft_shadow(cairo_t* cr, double x, double y, double w, double h, double r)
{
    for (int i = 6; i >= 1; --i) {
        rounded(cr, x - i, y - i + 3, w + 2 * i, h + 2 * i, r + i);
        cairo_set_source_rgba(cr, 0.08, 0.1, 0.16, 0.035);
        cairo_fill(cr);
    }
}

// The design tool's window: layers on the left, the artboard on its canvas,
// and the inspector with the handoff notes (colours, type, spacing) on the
// right, the selected button measured in red lines.
void draw_shared_shot(cairo_t* cr)
{
    constexpr double W = 620, H = 400;
    auto const accent = rgb(0x5b6cf0);
    auto const ink = rgb(0x2a2f3a);
    auto const muted = rgb(0xc3c8d2);
    auto const faint = rgb(0xe4e7ed);
    auto const white = rgb(0xffffff);
    auto const redline = rgb(0xe8467c);

    set(cr, rgb(0xeceff4));
    cairo_paint(cr);

    // Title bar with the window's buttons and the tool's tabs.
    set(cr, white);
    cairo_rectangle(cr, 0, 0, W, 34);
    cairo_fill(cr);
    circle(cr, 16, 17, 5, rgb(0xf26b5e));
    circle(cr, 32, 17, 5, rgb(0xf5bd4f));
    circle(cr, 48, 17, 5, rgb(0x5fc75a));
    fill_rounded(cr, 200, 9, 92, 16, 5, accent, 0.14);
    bar(cr, 212, 14, 68, 6, accent, 0.8);
    bar(cr, 306, 14, 54, 6, muted);
    bar(cr, 374, 14, 60, 6, muted);
    fill_rounded(cr, W - 74, 8, 62, 18, 9, accent);
    bar(cr, W - 62, 14, 38, 6, white, 0.9);
    set(cr, faint);
    cairo_rectangle(cr, 0, 34, W, 1);
    cairo_fill(cr);

    // Layers.
    set(cr, rgb(0xf8f9fb));
    cairo_rectangle(cr, 0, 35, 132, H - 35);
    cairo_fill(cr);
    bar(cr, 14, 50, 46, 6, ink, 0.7);
    double const layer_widths[] = { 70, 54, 82, 48, 64, 58, 76, 44, 60 };
    for (int i = 0; i < 9; ++i) {
        double y = 70 + i * 26;
        double indent = i == 0 ? 0 : 12;
        if (i == 5)
            fill_rounded(cr, 6, y - 6, 120, 22, 6, accent, 0.14);
        fill_rounded(cr, 14 + indent, y, 10, 10, 2, i == 5 ? accent : muted);
        bar(cr, 32 + indent, y + 2, layer_widths[i], 6, i == 5 ? accent : ink, i == 5 ? 0.9 : 0.45);
    }
    set(cr, faint);
    cairo_rectangle(cr, 132, 35, 1, H - 35);
    cairo_fill(cr);

    // The artboard: a phone screen of a chat list.
    double ax = 212, ay = 58, aw = 190, ah = 326;
    bar(cr, ax, ay - 14, 58, 5, ink, 0.4);
    soft_shadow(cr, ax, ay, aw, ah, 14);
    fill_rounded(cr, ax, ay, aw, ah, 14, white);
    cairo_save(cr);
    rounded(cr, ax, ay, aw, ah, 14);
    cairo_clip(cr);
    cairo_pattern_t* hero = cairo_pattern_create_linear(ax, ay, ax + aw, ay + 120);
    cairo_pattern_add_color_stop_rgb(hero, 0, 0.36, 0.42, 0.94);
    cairo_pattern_add_color_stop_rgb(hero, 1, 0.62, 0.38, 0.86);
    cairo_set_source(cr, hero);
    cairo_rectangle(cr, ax, ay, aw, 100);
    cairo_fill(cr);
    cairo_pattern_destroy(hero);
    circle(cr, ax + aw - 34, ay + 30, 34, white, 0.12);
    circle(cr, ax + 26, ay + 90, 44, white, 0.08);
    bar(cr, ax + 16, ay + 48, 96, 10, white, 0.95);
    bar(cr, ax + 16, ay + 66, 128, 6, white, 0.7);
    cairo_restore(cr);
    Rgb const people[] = { rgb(0xf28b66), rgb(0x4fb3a9), rgb(0xe0b44c), rgb(0x8f7ae6) };
    double const line_widths[] = { 92, 70, 104, 80 };
    for (int i = 0; i < 4; ++i) {
        double y = ay + 112 + i * 38;
        circle(cr, ax + 30, y + 14, 13, people[i]);
        bar(cr, ax + 52, y + 6, 54, 6, ink, 0.75);
        bar(cr, ax + 52, y + 18, line_widths[i], 5, muted);
        if (i < 3) {
            set(cr, faint);
            cairo_rectangle(cr, ax + 52, y + 33, aw - 68, 1);
            cairo_fill(cr);
        }
    }
    // The selected primary button, with the tool's selection handles.
    double bx = ax + 16, by = ay + ah - 50, bw = aw - 32, bh = 34;
    fill_rounded(cr, bx, by, bw, bh, 10, accent);
    bar(cr, bx + bw / 2 - 30, by + 14, 60, 6, white, 0.95);
    cairo_set_line_width(cr, 1);
    set(cr, rgb(0x3b8cf5));
    cairo_rectangle(cr, bx - 2.5, by - 2.5, bw + 5, bh + 5);
    cairo_stroke(cr);
    for (double hx : { bx - 2.5, bx + bw + 2.5 }) {
        for (double hy : { by - 2.5, by + bh + 2.5 }) {
            set(cr, white);
            cairo_rectangle(cr, hx - 3, hy - 3, 6, 6);
            cairo_fill_preserve(cr);
            set(cr, rgb(0x3b8cf5));
            cairo_stroke(cr);
        }
    }
    // Red lines: the button's margins to the artboard's edges.
    set(cr, redline);
    cairo_set_line_width(cr, 1);
    auto measure = [&](double x0, double y0, double x1, double y1) {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
        bool horizontal = y0 == y1;
        for (auto [x, y] : { std::pair { x0, y0 }, std::pair { x1, y1 } }) {
            cairo_move_to(cr, horizontal ? x : x - 4, horizontal ? y - 4 : y);
            cairo_line_to(cr, horizontal ? x : x + 4, horizontal ? y + 4 : y);
            cairo_stroke(cr);
        }
        // The value's tag beside the line: left of a horizontal one (the
        // margins measured are narrower than the tag), right of a vertical.
        double tx = horizontal ? x0 - 28 : (x0 + x1) / 2 + 6;
        double ty = (y0 + y1) / 2 - 6;
        fill_rounded(cr, tx, ty, 22, 12, 3, redline);
        bar(cr, tx + 5, ty + 4, 12, 4, white);
    };
    measure(ax, by + bh / 2, bx - 3, by + bh / 2);
    measure(bx + bw / 2, by + bh + 3, bx + bw / 2, ay + ah);

    // The inspector.
    double ix = 470;
    set(cr, white);
    cairo_rectangle(cr, ix, 35, W - ix, H - 35);
    cairo_fill(cr);
    set(cr, faint);
    cairo_rectangle(cr, ix, 35, 1, H - 35);
    cairo_fill(cr);
    double y = 52;
    auto heading = [&](double w) {
        bar(cr, ix + 16, y, w, 6, ink, 0.75);
        y += 18;
    };
    heading(52);
    Rgb const swatches[] = { accent, rgb(0x9b5de5), rgb(0x2a2f3a), rgb(0xf28b66), rgb(0x4fb3a9) };
    for (int i = 0; i < 5; ++i) {
        fill_rounded(cr, ix + 16 + i * 26, y, 20, 20, 5, swatches[i]);
        rounded(cr, ix + 16.5 + i * 26, y + 0.5, 19, 19, 5);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
        cairo_stroke(cr);
    }
    y += 34;
    set(cr, faint);
    cairo_rectangle(cr, ix + 12, y, W - ix - 24, 1);
    cairo_fill(cr);
    y += 14;
    heading(64);
    double const type_sizes[] = { 11, 8, 6, 5 };
    double const type_widths[] = { 84, 72, 96, 60 };
    for (int i = 0; i < 4; ++i) {
        bar(cr, ix + 16, y, type_widths[i], type_sizes[i], ink, 0.85 - i * 0.15);
        bar(cr, W - 38, y + type_sizes[i] / 2 - 2.5, 22, 5, muted);
        y += type_sizes[i] + 12;
    }
    y += 6;
    set(cr, faint);
    cairo_rectangle(cr, ix + 12, y, W - ix - 24, 1);
    cairo_fill(cr);
    y += 14;
    heading(46);
    // The spacing box: margin, padding and the element.
    double sx = ix + 16, sw = W - ix - 32;
    fill_rounded(cr, sx, y, sw, 74, 6, redline, 0.1);
    fill_rounded(cr, sx + 16, y + 14, sw - 32, 46, 5, rgb(0x44b37a), 0.16);
    fill_rounded(cr, sx + 34, y + 26, sw - 68, 22, 4, accent, 0.85);
    bar(cr, sx + sw / 2 - 8, y + 4, 16, 5, redline, 0.8);
    bar(cr, sx + sw / 2 - 8, y + 65, 16, 5, redline, 0.8);
    y += 90;
    heading(58);
    for (int i = 0; i < 3; ++i) {
        fill_rounded(cr, ix + 16, y, W - ix - 32, 22, 6, rgb(0xf3f4f7));
        bar(cr, ix + 26, y + 8, 44 + i * 12, 6, ink, 0.5);
        y += 28;
    }
}

// A call with four people: tinted tiles, each with its person's avatar and
// name tag; the one speaking is ringed, one is muted.
void draw_call_grid(cairo_t* cr)
{
    constexpr double W = 640, H = 360;
    set(cr, rgb(0x111318));
    cairo_paint(cr);
    struct Tile {
        Rgb tint;
        Rgb avatar;
        double name_w;
        bool speaking;
        bool muted;
    };
    Tile const tiles[] = {
        { rgb(0x1d3b52), rgb(0x5fa8d3), 58, true, false },
        { rgb(0x3a2a4f), rgb(0xb58be8), 44, false, false },
        { rgb(0x23402f), rgb(0x69c08f), 66, false, true },
        { rgb(0x4a2f26), rgb(0xf0a06b), 50, false, false },
    };
    double gap = 8, pad = 10;
    double tw = (W - 2 * pad - gap) / 2;
    double th = (H - 2 * pad - gap) / 2;
    for (int i = 0; i < 4; ++i) {
        auto const& t = tiles[i];
        double x = pad + (i % 2) * (tw + gap);
        double y = pad + (i / 2) * (th + gap);
        cairo_save(cr);
        rounded(cr, x, y, tw, th, 12);
        cairo_clip(cr);
        // The tile's light falls from above the avatar.
        cairo_pattern_t* glow = cairo_pattern_create_radial(x + tw / 2, y + th * 0.4, 10, x + tw / 2, y + th * 0.5,
            tw * 0.62);
        cairo_pattern_add_color_stop_rgb(glow, 0, t.tint.r * 1.45, t.tint.g * 1.45, t.tint.b * 1.45);
        cairo_pattern_add_color_stop_rgb(glow, 1, t.tint.r * 0.7, t.tint.g * 0.7, t.tint.b * 0.7);
        cairo_set_source(cr, glow);
        cairo_paint(cr);
        cairo_pattern_destroy(glow);

        // The avatar: a disc with a head and shoulders in it.
        double cx = x + tw / 2, cy = y + th / 2 + 4, r = 38;
        circle(cr, cx, cy, r + 6, t.avatar, 0.18);
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
        cairo_clip(cr);
        circle(cr, cx, cy, r, t.avatar);
        circle(cr, cx, cy - 8, 13, rgb(0xffffff), 0.85);
        cairo_new_path(cr);
        cairo_save(cr);
        cairo_translate(cr, cx, cy + 30);
        cairo_scale(cr, 1.0, 0.8);
        cairo_arc(cr, 0, 0, 24, 0, 2 * std::numbers::pi);
        cairo_restore(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        cairo_fill(cr);
        cairo_restore(cr);

        // Name tag, with a microphone dot: red when muted.
        double tag_w = t.name_w + 30;
        fill_rounded(cr, x + 10, y + 10, tag_w, 22, 7, rgb(0x000000), 0.45);
        circle(cr, x + 21, y + 21, 4, t.muted ? rgb(0xef5350) : rgb(0x7ddc9a));
        bar(cr, x + 31, y + 18, t.name_w, 6, rgb(0xffffff), 0.9);
        cairo_restore(cr);

        if (t.speaking) {
            rounded(cr, x + 1.5, y + 1.5, tw - 3, th - 3, 11);
            set(cr, rgb(0x7ddc9a));
            cairo_set_line_width(cr, 3);
            cairo_stroke(cr);
        }
    }
}

cairo_status_t append_bytes(void* closure, unsigned char const* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::optional<std::vector<std::uint8_t>> render_png(int width, int height, std::function<void(cairo_t*)> const& draw)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_status_t written = drawn == CAIRO_STATUS_SUCCESS
        ? cairo_surface_write_to_png_stream(surface, append_bytes, &png)
        : drawn;
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return png;
}

} // namespace

std::optional<std::vector<std::uint8_t>> demo_picture_png(std::string_view uri)
{
    // Each is drawn on first use and kept: the image store may ask again
    // after it forgot a picture, and that should cost a copy, not a render.
    if (uri == "vuma-demo://shared-shot") {
        static auto const png = render_png(620, 400, draw_shared_shot);
        return png;
    }
    if (uri == "vuma-demo://call-grid") {
        static auto const png = render_png(640, 360, draw_call_grid);
        return png;
    }
    return std::nullopt;
}

} // namespace core
