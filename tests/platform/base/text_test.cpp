#include "src/platform/base/hex.h"
#include "src/platform/base/trim.h"
#include "src/platform/base/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(Utf8, ValidityFollowsTheStandard)
{
    struct Case {
        std::string text;
        std::optional<std::size_t> scalars; // nothing: not well-formed
    };
    Case const cases[] = {
        { "", 0 }, { "plain ASCII, longer than one eight-byte word", 44 },
        { "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", 9 }, // é € 😀
        { "nul\0inside"s, 10 }, { "\xED\x9F\xBF", 1 },       // U+D7FF, just below the surrogates
        { "\xEE\x80\x80", 1 },                               // U+E000, just above them
        { "\xF4\x8F\xBF\xBF", 1 },                           // U+10FFFF, the last code point
        { "\xC0\x80", {} },                                  // overlong NUL
        { "\xC1\xBF", {} },                                  // overlong U+007F
        { "\xE0\x9F\xBF", {} },                              // overlong U+07FF
        { "\xF0\x8F\xBF\xBF", {} },                          // overlong U+FFFF
        { "\xED\xA0\x80", {} },                              // U+D800, a surrogate
        { "\xED\xBF\xBF", {} },                              // U+DFFF, a surrogate
        { "\xF4\x90\x80\x80", {} },                          // above U+10FFFF
        { "\xF5\x80\x80\x80", {} },                          // lead byte that never starts a sequence
        { "\xFF", {} }, { "\x80", {} },                      // continuation without a lead
        { "ok \xC3", {} },                                   // truncated at the end
        { "\xE2\x82 more", {} },                             // truncated in the middle
        { "0123456789\xF0\x9F\x98", {} },                    // truncated after an ASCII run
    };
    for (auto const& c : cases) {
        EXPECT_EQ(base::is_valid_utf8(c.text), c.scalars.has_value()) << testing::PrintToString(c.text);
        EXPECT_EQ(base::utf8::count_strict(c.text), c.scalars) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, ScanReportsEachMaximalInvalidSubpart)
{
    // "a", E2 82 (a truncated €), "b", FF, F0 9F 98 (a truncated emoji), ED A0 (a
    // surrogate's start: ED allows only 80..9F next), 80, "z".
    std::string_view text = "a\xE2\x82"
                            "b\xFF\xF0\x9F\x98\xED\xA0\x80z";
    std::vector<std::pair<std::size_t, std::size_t>> invalid;
    auto scalars = base::utf8::scan(text, [&](std::size_t pos, std::size_t length) {
        invalid.emplace_back(pos, length);
        return true;
    });
    EXPECT_EQ(scalars, 9u);
    std::vector<std::pair<std::size_t, std::size_t>> const expected { { 1, 2 }, { 4, 1 }, { 5, 3 }, { 8, 1 }, { 9, 1 },
        { 10, 1 } };
    EXPECT_EQ(invalid, expected);
}

TEST(Trim, AsciiAndUnicodeWhiteSpace)
{
    struct Case {
        std::string text;
        std::string ascii;   // base::trim
        std::string unicode; // base::trim_unicode_space
    };
    Case const cases[] = {
        { "", "", "" }, { " \t\r\n\v\f", "", "" }, { "  a b  ", "a b", "a b" },
        { "\tkey = value\r", "key = value", "key = value" }, { " \t\u00a0 hi there \n", "\u00a0 hi there", "hi there" },
        { "\u3000\u3000", "\u3000\u3000", "" }, { "\u2003x\u202f\u205f", "\u2003x\u202f\u205f", "x" },
        { "\xC2\x85x\u2028", "\xC2\x85x\u2028", "x" }, // NEL, LINE SEPARATOR
        { "\u00a0h\u00e9\u00a0", "\u00a0h\u00e9\u00a0", "h\u00e9" },
        { "\u200bzero-width\u200b", "\u200bzero-width\u200b", "\u200bzero-width\u200b" }, // not white space
        { " \xA0 ", "\xA0", "\xA0" },               // a stray byte is not white space
        { " x\xE3\x80", "x\xE3\x80", "x\xE3\x80" }, // nor is a truncated U+3000
    };
    for (auto const& c : cases) {
        EXPECT_EQ(base::trim(c.text), c.ascii) << testing::PrintToString(c.text);
        EXPECT_EQ(base::trim_unicode_space(c.text), c.unicode) << testing::PrintToString(c.text);
    }
}

TEST(Hex, EncodesAndDecodes)
{
    std::vector<std::uint8_t> const bytes { 0x00, 0x0f, 0xa0, 0xff };
    EXPECT_EQ(base::hex_encode({}), "");
    EXPECT_EQ(base::hex_encode(bytes), "000fa0ff");

    struct Case {
        std::string text;
        bool ok;
    };
    Case const cases[] = {
        { "000fa0ff", true },
        { "000FA0FF", true },
        { "000fa0f", false },    // odd length
        { "000fa0ff00", false }, // longer than the bytes
        { "000fa0fg", false },
        { "000fa0f ", false },
    };
    for (auto const& c : cases) {
        std::array<std::uint8_t, 4> out {};
        EXPECT_EQ(base::hex_decode(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), bytes) << c.text;
        }
    }
    std::array<std::uint8_t, 0> none {};
    EXPECT_TRUE(base::hex_decode("", none));
}

} // namespace
