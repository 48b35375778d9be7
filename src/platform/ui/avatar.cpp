/*
 * Turns a name into at most two initials and paints them centred on a filled disc. The name goes
 * through valid_utf8 first, because the GLib calls that walk it need well-formed text. Drawing
 * takes the initials ready made and does not look at the name.
 */
#include "src/platform/ui/avatar.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <glib.h>
#include <vector>

namespace ui {

static std::string upper_char(char const* p)
{
    gunichar c = g_unichar_toupper(g_utf8_get_char(p));
    char buffer[8];
    int n = g_unichar_to_utf8(c, buffer);
    // g_unichar_to_utf8 adds no terminator, so the length has to be passed on.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string Avatar::initials_for_name(std::string_view name)
{
    std::string text = valid_utf8(name);
    // Start offsets of words: runs of letters or digits.
    std::vector<char const*> word_starts;
    bool in_word = false;
    for (char const* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        bool word_char = g_unichar_isalnum(g_utf8_get_char(p));
        // A word starts where a letter or digit follows something else: "anna-maria lee" has three
        // starts and gives AL.
        if (word_char && !in_word)
            word_starts.push_back(p);
        in_word = word_char;
    }
    if (word_starts.empty())
        return {};
    if (word_starts.size() >= 2)
        return upper_char(word_starts.front()) + upper_char(word_starts.back());
    char const* first = word_starts.front();
    std::string initials = upper_char(first);
    char const* second = g_utf8_next_char(first);
    if (*second && g_unichar_isalnum(g_utf8_get_char(second)))
        initials += upper_char(second);
    return initials;
}

void Avatar::draw_at(Painter& painter, TextRenderer& text, Theme const& theme, Point center, double radius, Color color,
    std::string_view initials)
{
    if (radius <= 0)
        return;
    painter.fill_circle(center, radius, color);
    if (initials.empty())
        return;
    // The text scale is divided out so the initials keep to the disc: radius 20 gives 15.6 at
    // scale 1 and 7.8 at scale 2.
    double size = radius * 0.78 / text.text_scale();
    Size s = text.measure_weighted(initials, size, FontWeight::Semibold);
    text.draw_text_weighted(painter, initials, { center.x - s.width / 2, center.y - s.height / 2 }, size,
        FontWeight::Semibold, theme.on_surface(color));
}

} // namespace ui
