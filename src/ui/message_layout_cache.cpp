/*
 * Cuts message text into plain and mention runs, colours them and keeps the shaped result per
 * message id. A lookup stamps its entry with the current frame, and `end_frame` uses those stamps
 * to drop entries that are no longer drawn.
 */
#include "src/ui/message_layout_cache.h"

#include "src/platform/ui/presence.h"
#include "src/platform/ui/text_renderer.h"
#include "src/ui/draw_helpers.h"

#include <algorithm>
#include <numeric>

namespace chat_ui {

namespace {

bool on_boundary(std::string_view text, std::size_t offset)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so an offset pointing at one would split a
    // character.
    return offset == text.size() || (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

} // namespace

std::vector<TextRun> split_mention_runs(std::string_view text, std::vector<document::Mention> const& mentions)
{
    // Indexes are sorted rather than the mentions, so a run can name its mention's place in the
    // caller's list. Of two mentions with the same start, the one listed first is tried first.
    std::vector<std::size_t> order(mentions.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return mentions[a].start < mentions[b].start; });
    std::vector<TextRun> runs;
    std::size_t at = 0;
    for (auto index : order) {
        auto const& m = mentions[index];
        // Comparing `len` with the remaining room avoids a sum that could overflow.
        if (m.len == 0 || m.start > text.size() || m.len > text.size() - m.start)
            continue;
        std::size_t start = m.start;
        std::size_t end = m.start + m.len;
        if (start < at || !on_boundary(text, start) || !on_boundary(text, end))
            continue;
        // For "hi @bo!" with a mention at 3 of length 3, the runs are (0, 3, -1), (3, 6, 0) and
        // (6, 7, -1).
        if (start > at)
            runs.push_back({ at, start, -1 });
        runs.push_back({ start, end, static_cast<int>(index) });
        at = end;
    }
    if (at < text.size())
        runs.push_back({ at, text.size(), -1 });
    return runs;
}

ui::RichTextLayout const& MessageLayoutCache::mention_layout(ui::TextRenderer& text, document::Message const& message,
    double width, MentionStyle const& style)
{
    auto& entry = m_entries[message.id];
    // Stamped before the early return, so a cache hit also keeps the entry alive.
    entry.frame = m_frame;
    if (entry.layout && entry.text == message.text && entry.mentions == message.mentions && entry.width == width)
        return *entry.layout;
    std::vector<ui::RichRun> runs;
    for (auto const& run : split_mention_runs(message.text, message.mentions)) {
        ui::RichRun rich;
        rich.text = message.text.substr(run.start, run.end - run.start);
        if (run.mention < 0) {
            rich.color = style.fallback;
        } else {
            auto const& m = message.mentions[static_cast<std::size_t>(run.mention)];
            auto user = ui::presence::user_color(m.user);
            rich.color = ensure_contrast(user, style.background, 4.5, style.fallback);
            rich.weight = ui::FontWeight::Semibold;
            if (m.user == style.me) {
                // The user's own mention sits on a tint, so its contrast is measured against the
                // blended colour and not the bare background.
                auto tint = user.with_alpha(0.22f).over(style.background);
                rich.background = user.with_alpha(0.22f);
                rich.color = ensure_contrast(user, tint, 3.0, style.fallback);
            }
        }
        runs.push_back(std::move(rich));
    }
    entry.text = message.text;
    entry.mentions = message.mentions;
    entry.width = width;
    entry.layout = std::make_unique<ui::RichTextLayout>(text, std::move(runs), 15, width);
    return *entry.layout;
}

void MessageLayoutCache::end_frame()
{
    // An entry last used in frame 4 outlives the calls that end frames 4 and 5, and goes at the
    // end of frame 6.
    std::erase_if(m_entries, [&](auto const& item) { return item.second.frame + 1 < m_frame; });
    ++m_frame;
}

} // namespace chat_ui
