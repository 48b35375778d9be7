/*
 * Checks that text is reduced to lower-case, unaccented words with single spaces between them, and
 * that damaged input still yields its readable words.
 */
#include "src/platform/search/normalize.h"

#include <gtest/gtest.h>

namespace search {
namespace {

TEST(NormalizeSearchText, FoldsCaseStripsAccentsAndSplitsTokens)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    Case const cases[] = {
        { "Hello, World!", "hello world" },
        { "  many   spaces\there\n", "many spaces here" },
        { "Crème Brûlée", "creme brulee" },
        { "ÅNGSTRÖM façade", "angstrom facade" },
        { "Straße STRASSE", "strasse strasse" },
        { "ﬁle №5", "file no5" }, // compatibility forms
        { "Ελληνικά ΣΟΦΙΑ", "ελληνικα σοφια" },
        { "日本語 テキスト", "日本語 テキスト" },
        { "emoji 🎉 only", "emoji only" },
        { "", "" },
        { "!!!", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_search_text(c.input), c.expected) << c.input;
}

TEST(NormalizeSearchText, RepairsInvalidUtf8InsteadOfFailing)
{
    // \xc3 announces a second byte that the space does not supply, and \xff and \xfe never occur
    // in UTF-8. What the damaged parts become is left open; the intact words must survive.
    std::string broken = "caf\xc3 ok \xff\xfe end";
    auto tokens = search_tokens(broken);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back(), "end");
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), "ok"), tokens.end());
}

} // namespace
} // namespace search
