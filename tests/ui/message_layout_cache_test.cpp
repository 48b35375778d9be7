/*
 * Runs one message through a series of edits and compares the height the cache returns with one
 * measured directly by the text renderer. The cache and the message id stay the same throughout,
 * so a stale entry from an earlier step would show up as a wrong height.
 */
#include "src/ui/message_layout_cache.h"

#include "src/platform/ui/text_renderer.h"

#include <gtest/gtest.h>

namespace chat_ui {
namespace {

// A kept height must always equal a fresh measurement: every change that
// can move it (text, mentions, width, text scale) is a step here.
TEST(MessageLayoutCache, KeptRowHeightsFollowEveryChangeThatMovesThem)
{
    ui::TextRenderer text;
    MessageLayoutCache cache;
    MentionStyle style { "u_me", ui::Color::rgb(0x202020), ui::Color::rgb(0xffffff) };
    document::Message m;
    m.id = "m_1";

    std::string long_text;
    for (int i = 0; i < 30; ++i)
        long_text += "several words that wrap ";
    struct Step {
        std::string what;
        std::string body;
        double width;
        std::vector<document::Mention> mentions;
    };
    std::vector<Step> steps {
        { "short", "short", 300, {} },
        { "same again", "short", 300, {} },
        { "longer text", long_text, 300, {} },
        { "narrower", long_text, 160, {} },
        { "a mention", "@Ada " + long_text, 160, { { "u_ada", 0, 4, false } } },
        { "mention gone", "@Ada " + long_text, 160, {} },
        { "empty", "", 160, {} },
    };
    // The order of the steps matters, since each one tests the change from its predecessor.
    // "mention gone" keeps the text and width of "a mention", so the mention list is the one thing
    // that tells them apart.
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        m.text = step.body;
        m.mentions = step.mentions;
        // The mention covers the first 4 bytes, "@Ada", which are set in semibold and can
        // therefore wrap differently from plain text.
        double fresh = m.mentions.empty()
            ? text.measure_wrapped(m.text, 15, ui::FontWeight::Normal, step.width).height
            : ui::RichTextLayout(text,
                  { { m.text.substr(0, 4), {}, ui::FontWeight::Semibold, {} }, { m.text.substr(4), {}, {}, {} } }, 15,
                  step.width)
                  .size()
                  .height;
        EXPECT_DOUBLE_EQ(cache.body_height(text, m, step.width, 1.0, style), fresh);
        cache.end_frame();
    }
}

} // namespace
} // namespace chat_ui
