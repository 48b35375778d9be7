#include "src/ui/message_list_model.h"

#include "src/platform/ui/text_renderer.h"
#include "src/ui/attachment_card.h"
#include "src/ui/message_layout_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace chat_ui {
namespace {

using Messages = std::vector<document::Message>;

std::shared_ptr<Messages> make_messages(int count, std::mt19937& random)
{
    auto messages = std::make_shared<Messages>();
    for (int i = 0; i < count; ++i) {
        document::Message m;
        m.id = "m_" + std::to_string(i);
        m.author = "u_" + std::to_string(random() % 3);
        m.ts = 1700000000 + i * 200;
        m.text = std::string(1 + random() % 300, 'w');
        for (std::size_t at = 7; at < m.text.size(); at += 8)
            m.text[at] = ' ';
        if (random() % 7 == 0 && i > 0)
            m.parent = "m_" + std::to_string(random() % i);
        if (random() % 5 == 0)
            m.reactions.push_back({ "👍", { "u_1" } });
        messages->push_back(std::move(m));
    }
    return messages;
}

RowMetrics metrics(double width)
{
    RowMetrics m;
    m.text_width = width;
    m.text_scale = 1;
    m.scale = 1;
    m.name_h = 18;
    m.edited_h = 16;
    m.reaction_h = 26;
    m.line_h = 19;
    m.char_w = 7.5;
    return m;
}

// Every height the model keeps is what a fresh measurement gives, whatever
// moved it: new text, new mentions, another width or text scale.
TEST(MessageListModel, KeptHeightsFollowEveryChangeThatMovesThem)
{
    ui::TextRenderer text;
    MessageLayoutCache cache;
    MentionStyle style { "u_me", ui::Color::rgb(0x202020), ui::Color::rgb(0xffffff) };
    std::string long_text;
    for (int i = 0; i < 30; ++i)
        long_text += "several words that wrap ";
    struct Step {
        std::string what;
        std::string body;
        double width;
        std::vector<document::Mention> mentions;
        double text_scale = 1;
    };
    std::vector<Step> steps {
        { "short", "short", 300, {} },
        { "same again", "short", 300, {} },
        { "longer text", long_text, 300, {} },
        { "narrower", long_text, 160, {} },
        { "a mention", "@Ada " + long_text, 160, { { "u_ada", 0, 4, false } } },
        { "mention gone", "@Ada " + long_text, 160, {} },
        { "larger text", "@Ada " + long_text, 160, {}, 1.5 },
        { "empty", "", 160, {} },
    };
    MessageListModel model;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        // Each change of the channel arrives as new storage, as the view
        // refresh hands it over.
        auto messages = std::make_shared<Messages>(1);
        auto& m = messages->front();
        m.id = "m_1";
        m.author = "u_ada";
        m.text = step.body;
        m.mentions = step.mentions;
        RowMetrics rm = metrics(step.width);
        rm.text_scale = step.text_scale;
        model.sync(messages, *messages, {}, rm);
        auto measure = [&](document::Message const& msg) {
            return msg.mentions.empty() ? text.measure_wrapped(msg.text, 15, ui::FontWeight::Normal, step.width).height
                                        : cache.mention_layout(text, msg, step.width, style).size().height;
        };
        model.measure(0, measure);
        double fresh = m.text.empty() ? 0 : measure(m);
        EXPECT_DOUBLE_EQ(model.row(0).body, fresh);
        EXPECT_DOUBLE_EQ(model.total(), (fresh > 0 ? fresh + 2 : 0) + 18 + 14 + 4);
        cache.end_frame();
    }
}

// A card is in the row's height from the first estimate on, whether the row
// was shaped or not, so rows below it never jump when it comes into view.
TEST(MessageListModel, AnAttachmentKeepsItsCardRoomInTheRow)
{
    struct Case {
        document::Attachment attachment;
        double width;
        double scale;
    };
    std::vector<Case> cases {
        { document::ImageAttachment { "shot.png", std::string(64, 'a'), 640, 360 }, 300, 1 },
        { document::VideoAttachment { "clip.webm", "demo:clip", 0, 0, 100 }, 500, 1.5 },
        { document::FileAttachment { "notes.md", std::string(64, 'b'), 1000 }, 400, 2 },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(document::attachment_name(k.attachment));
        RowMetrics rm = metrics(k.width);
        rm.scale = k.scale;
        auto heights = [&](bool attached) {
            auto messages = std::make_shared<Messages>(1);
            auto& m = messages->front();
            m.id = "m_1";
            m.author = "u_ada";
            m.text = "see attached";
            if (attached)
                m.attachment = k.attachment;
            MessageListModel model;
            model.sync(messages, *messages, {}, rm);
            double estimated = model.total();
            model.measure(0, [](auto const&) { return 19.0; });
            return std::pair { estimated, model.total() };
        };
        auto [plain_estimate, plain] = heights(false);
        auto [card_estimate, card] = heights(true);
        double room = attachment_card_room(k.attachment, k.width, k.scale);
        EXPECT_DOUBLE_EQ(card_estimate - plain_estimate, room);
        EXPECT_DOUBLE_EQ(card - plain, room);
    }
}

// Offsets and the row under a point agree with a walk over the rows, through
// measurements, edits, replies and rebuilds.
TEST(MessageListModel, OffsetsAndRowLookupsMatchAWalk)
{
    std::mt19937 random(3);
    MessageListModel model;
    auto messages = make_messages(500, random);
    model.sync(messages, *messages, {}, metrics(400));
    auto check = [&] {
        double top = 0;
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_NEAR(model.top(i), top, 1e-6) << i;
            EXPECT_EQ(model.row_at(top + 0.01), i);
            EXPECT_EQ(model.row_at(top + model.row(i).height - 0.01), i);
            top += model.row(i).height;
        }
        EXPECT_NEAR(model.total(), top, 1e-6);
        EXPECT_EQ(model.row_at(-5), 0u);
        EXPECT_EQ(model.row_at(top + 100), model.size() - 1);
    };
    check();
    for (int i = 0; i < 200; ++i)
        model.measure(random() % model.size(), [](auto const& msg) { return 19.0 * (1 + msg.text.size() % 4); });
    model.set_editing(model.message(10).id, 57);
    check();
    // Top-level rows only, grouped by author within five minutes; replies
    // listed under their root.
    std::size_t replies = 0;
    for (auto const& m : *messages) {
        if (m.parent)
            ++replies;
    }
    std::size_t listed = 0;
    for (auto const& m : *messages)
        listed += model.replies(m.id).size();
    EXPECT_EQ(model.size() + replies, messages->size());
    EXPECT_EQ(listed, replies);
}

// What the scroll position follows: growth below the row the reader looks
// at counts, growth above it does not, and shaped heights survive a change
// elsewhere in the channel.
TEST(MessageListModel, GrowthIsToldRelativeToTheAnchor)
{
    std::mt19937 random(5);
    auto shape = [](auto const& msg) { return 19.0 * (1 + msg.text.size() / 40); };
    MessageListModel model;
    auto messages = make_messages(300, random);
    EXPECT_EQ(model.sync(messages, *messages, {}, metrics(400)), std::nullopt); // no anchor yet
    model.set_anchor(100);
    for (std::size_t i = 90; i < 110; ++i)
        model.measure(i, shape);
    double measured_body = model.row(95).body;

    // A message arriving at the end, and a reaction above the anchor.
    auto next = std::make_shared<Messages>(*messages);
    document::Message added;
    added.id = "m_new";
    added.author = "u_9";
    added.ts = 1800000000;
    added.text = "hello";
    next->push_back(added);
    (*next)[model.row(20).message].reactions.push_back({ "🎉", { "u_2" } });
    auto moved = model.sync(next, *next, {}, metrics(400));
    ASSERT_TRUE(moved);
    EXPECT_NEAR(*moved, model.row(model.size() - 1).height, 1e-9);
    EXPECT_EQ(model.message(*model.anchor()).id, (*messages)[model.row(100).message].id);
    EXPECT_TRUE(model.row(95).measured);
    EXPECT_EQ(model.row(95).body, measured_body);

    // Another width: everything is estimated again, and the growth below
    // the anchor is what the view must absorb.
    double before = model.total() - model.top(*model.anchor());
    moved = model.sync(next, *next, {}, metrics(200));
    ASSERT_TRUE(moved);
    EXPECT_NEAR(*moved, model.total() - model.top(*model.anchor()) - before, 1e-6);
    EXPECT_FALSE(model.row(95).measured);
}

} // namespace
} // namespace chat_ui
