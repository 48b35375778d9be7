/*
 * Pins down the text and grouping rules of the message list on small hand-made inputs: which
 * messages start a group, how times, days, names and counts are worded, and how a text is cut
 * around its mentions.
 */
#include "src/ui/message_layout_cache.h"
#include "src/ui/message_rules.h"

#include <gtest/gtest.h>

namespace chat_ui {
namespace {

document::Message msg(std::string author, std::int64_t ts, std::optional<std::string> parent = std::nullopt)
{
    document::Message m;
    m.author = std::move(author);
    m.ts = ts;
    m.parent = std::move(parent);
    return m;
}

TEST(MessageRules, GroupsByAuthorWithinFiveMinutesAndSkipsReplies)
{
    std::vector<document::Message> list { msg("a", 1000), msg("a", 1300), msg("b", 1310, "x"), msg("a", 1601),
        msg("b", 1602), msg("a", 1603) };
    auto rows = group_messages(list);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[0].first_of_group);
    EXPECT_FALSE(rows[1].first_of_group); // 300 s apart
    EXPECT_TRUE(rows[2].first_of_group);  // 301 s after the group's last
    // The index refers to the full message list, so the skipped reply at position 2 still counts.
    EXPECT_EQ(rows[2].index, 3u);
    EXPECT_TRUE(rows[3].first_of_group);
    // Only a second separates this from the author's previous message, but the one from "b" in
    // between ends the group.
    EXPECT_TRUE(rows[4].first_of_group);
}

TEST(MessageRules, TimesAndDays)
{
    EXPECT_EQ(time_of_day(0), "00:00");
    EXPECT_EQ(time_of_day(1782477600), "12:40");
    EXPECT_EQ(time_of_day(-60), "23:59");
    // A time more than eleven days ahead still reads as today, so future times get no label of
    // their own.
    EXPECT_EQ(day_label(day_reference + 999999, day_reference), "Today");
    EXPECT_EQ(day_label(day_reference - 86400, day_reference), "Yesterday");
    EXPECT_EQ(day_label(day_reference - 3 * 86400, day_reference), "3 days ago");
    // Second -1 lies in day -1 and 86400 in day 1. Rounding toward zero would put the first in day
    // 0 and give one day too few.
    EXPECT_EQ(day_label(-1, 86400), "2 days ago"); // floor division
}

TEST(MessageRules, DisplayNames)
{
    std::vector<document::Person> people { { "u_bo", "Bo", "B", 0, {}, false }, { "u_empty", "", "", 0, {}, false } };
    std::vector<std::string> aliases { "u_me_laptop" };
    NameContext names { "u_me", aliases, people };
    EXPECT_EQ(display_name(names, "u_me"), "You");
    EXPECT_EQ(display_name(names, "u_me_laptop"), "You");
    EXPECT_EQ(display_name(names, "u_bo"), "Bo");
    // Unknown people get the first four characters after the last separator. When nothing follows
    // it, as in "x:", the whole id is used.
    EXPECT_EQ(display_name(names, "did:key:zQ3shabc"), "Someone (zQ3s)");
    EXPECT_EQ(display_name(names, "ada@host"), "Someone (host)");
    EXPECT_EQ(display_name(names, "x:"), "Someone (x:)");
    EXPECT_EQ(display_name(names, "u_empty"), "Someone (u_em)");
}

TEST(MessageRules, BadgesAndCounts)
{
    EXPECT_EQ(badge_text(99), "99");
    EXPECT_EQ(badge_text(100), "99+");
    EXPECT_EQ(reply_count_text(1), "1 reply");
    EXPECT_EQ(reply_count_text(2), "2 replies");
    EXPECT_EQ(upper_case("design ß"), "DESIGN SS");
}

TEST(MentionRuns, SkipsBadSpans)
{
    std::string text = "hi @Bo and @Zoë!";
    std::vector<document::Mention> mentions { { "z", 11, 5, false }, { "b", 3, 3, false }, { "x", 4, 1, false },
        { "y", 14, 1, false }, { "w", 40, 2, false } };
    // Offsets are bytes, and "ë" takes two, so "@Zoë" spans 11 to 16. "x" overlaps "@Bo", "y" lies
    // inside "@Zoë" and ends in the middle of a character, and "w" starts past the end. The runs
    // name mentions by their position in the unsorted input.
    auto runs = split_mention_runs(text, mentions);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[1].mention, 1);
    EXPECT_EQ(runs[3].mention, 0);
    EXPECT_EQ(runs[3].end, 16u);
    EXPECT_EQ(runs[4].start, 16u);
}

} // namespace
} // namespace chat_ui
