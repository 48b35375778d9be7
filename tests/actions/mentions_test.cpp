/*
 * Checks that names after "@" are found regardless of case, that the longest name wins, and that
 * text is cut by characters.
 */
#include "src/actions/mentions.h"

#include <gtest/gtest.h>

namespace chat_actions {
namespace {

// "Jo" is a prefix of "Jo Ellis", which forces a choice between them. The flag is copied into the
// mention.
std::vector<MentionCandidate> const people {
    { "u_jo", "Jo", false },
    { "u_joe", "Jo Ellis", false },
    { "u_bot", "Bot", true },
    { "u_zoe", "Zoë", false },
};

TEST(FindMentions, LongestNameWinsAndBoundariesAreRespected)
{
    struct Case {
        std::string text;
        std::vector<document::Mention> expected;
    };
    // Start and length count bytes and include the "@": "@Zoë" has length 5 because "ë" takes two.
    Case const cases[] = {
        { "@jo ellis, look", { { "u_joe", 0, 9, false } } },
        { "hey @JO and @bot.", { { "u_jo", 4, 3, false }, { "u_bot", 12, 4, true } } },
        { "mail@jo", {} }, // after a letter
        { "@jos", {} },    // name followed by a letter
        { "@jo2", {} },    // followed by a digit
        { "(@Zoë)", { { "u_zoe", 1, 5, false } } },
        { "@zoëa", {} },
        { "é@jo", {} }, // after a non-ASCII letter
        { "@@jo", { { "u_jo", 1, 3, false } } },
        { "@", {} },
        { "", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(find_mentions(c.text, people), c.expected) << c.text;
}

TEST(TextHelpers, CountCharacters)
{
    // "hé" is two characters but three bytes; a text shorter than the limit comes back whole.
    EXPECT_EQ(first_chars("héllo", 2), "hé");
    EXPECT_EQ(first_chars("ab", 5), "ab");
}

} // namespace
} // namespace chat_actions
