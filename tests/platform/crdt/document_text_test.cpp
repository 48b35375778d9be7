/*
 * Checks text objects: positions count Unicode characters and not bytes, invalid input is
 * replaced, and edits made on two forks merge without losing characters. make_text() builds a
 * document with one committed text; the merge tests fork it twice, edit both forks and merge in
 * both directions, after which both must read the same. splice_text_diffed() takes a whole new
 * string and is expected to write only where it differs from the current text.
 */
#include "src/platform/crdt/document.h"
#include "tests/platform/crdt/test_actors.h"

#include <gtest/gtest.h>

#include <random>

namespace crdt {
namespace {

using testing::actor;

struct TextDoc {
    Document doc;
    // Belongs to doc, and is used unchanged on forks of it as well.
    ObjId text;
};

TextDoc make_text(std::string_view content, std::uint8_t tag = 1)
{
    TextDoc t { Document(actor(tag)), {} };
    t.text = t.doc.put_object(ObjId::root(), "t", ObjType::Text).value();
    // Empty content skips the splice and leaves a text of length zero.
    if (!content.empty() && !t.doc.splice_text(t.text, 0, 0, content))
        ADD_FAILURE() << "splice failed";
    // Nothing is pending when a test begins, so a later has_pending() speaks of the test's own
    // edits.
    t.doc.commit();
    return t;
}

TEST(DocumentText, SpliceCountsUnicodeScalarValues)
{
    // Five characters in nine bytes (1 + 2 + 1 + 4 + 1), so a count of bytes would show at once.
    auto [doc, text] = make_text("añb😀c");
    EXPECT_EQ(doc.length(text), 5u);
    ASSERT_TRUE(doc.splice_text(text, 1, 3, "-"));
    EXPECT_EQ(doc.text(text), "a-c");
    ASSERT_TRUE(doc.splice_text(text, 3, 0, "😀!"));
    EXPECT_EQ(doc.text(text), "a-c😀!");
    EXPECT_EQ(doc.get(text, 3), Value(std::string("😀")));
    EXPECT_EQ(doc.list_items(text).size(), 5u);
    // The text has five characters. Position 5 would still be a valid place to insert, 6 is not;
    // in the next call the start is valid but 4 + 2 runs past the end.
    EXPECT_EQ(doc.splice_text(text, 6, 0, "x").error(), Error::IndexOutOfRange);
    EXPECT_EQ(doc.splice_text(text, 4, 2, "").error(), Error::IndexOutOfRange);
    ASSERT_TRUE(doc.splice_text(text, 0, 5, ""));
    EXPECT_EQ(doc.text(text), "");
}

TEST(DocumentText, InvalidUtf8IsStoredAsReplacementCharacters)
{
    struct Case {
        std::string input;
        std::string stored;
    };
    // The literals are split after \xff because a hex escape swallows all hex digits that follow,
    // and "b" is one.
    std::vector<Case> cases {
        { "a\xff"
          "b",
            "a\xEF\xBF\xBD"
            "b" },
        { "\xe2\x82", "\xEF\xBF\xBD" },                             // truncated sequence: one replacement
        { "\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // surrogate
        { "\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD" },                 // overlong
    };
    for (auto const& c : cases) {
        auto [doc, text] = make_text("");
        ASSERT_TRUE(doc.splice_text(text, 0, 0, c.input));
        EXPECT_EQ(doc.text(text), c.stored);
    }
}

TEST(DocumentText, TypingAndDeletingMatchesAPlainString)
{
    std::mt19937 random(7);
    auto [doc, text] = make_text("");
    std::u32string model;
    // Covers one and two byte forms only, which is enough for the letters and U+00E9 used below:
    // 0xE9 becomes C3 A9.
    auto encode = [](std::u32string const& s) {
        std::string out;
        for (char32_t c : s) {
            if (c < 0x80) {
                out += char(c);
            } else {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    for (int step = 0; step < 2000; ++step) {
        std::size_t pos = model.empty() ? 0 : random() % (model.size() + 1);
        // At the very end there is nothing to remove, so that position always inserts.
        if (random() % 3 == 0 && pos < model.size()) {
            // Capped by what is left after pos, since a removal past the end is refused.
            std::size_t remove = 1 + random() % std::min<std::size_t>(5, model.size() - pos);
            ASSERT_TRUE(doc.splice_text(text, pos, remove, ""));
            model.erase(pos, remove);
        } else {
            std::u32string insert(1 + random() % 3, char32_t(random() % 2 ? 'a' + random() % 26 : 0xE9));
            ASSERT_TRUE(doc.splice_text(text, pos, 0, encode(insert)));
            model.insert(pos, insert);
        }
        // Committing every seventh step makes edits fall on both committed and pending characters.
        if (step % 7 == 0)
            doc.commit();
        ASSERT_EQ(doc.length(text), model.size());
    }
    EXPECT_EQ(doc.text(text), encode(model));
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->document.text(std::get<ObjRef>(*loaded->document.get(ObjId::root(), "t")).id), encode(model));
}

TEST(DocumentText, ConcurrentTypingNeverLosesACharacter)
{
    auto base = make_text("Hello world");
    Document a = base.doc.fork();
    Document b = base.doc.fork();
    ASSERT_TRUE(a.splice_text(base.text, 5, 0, ", dear"));
    ASSERT_TRUE(b.splice_text(base.text, 5, 0, " big"));
    ASSERT_TRUE(b.splice_text(base.text, 0, 1, "J"));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    std::string merged = a.text(base.text);
    EXPECT_EQ(merged, b.text(base.text));
    // Both inserts were made at the same spot, so either may come first. What may not happen is
    // that their letters mix or that the "J" is lost.
    EXPECT_TRUE(merged == "Jello, dear big world" || merged == "Jello big, dear world") << merged;
}

TEST(DocumentText, DiffedSpliceWritesOnlyTheChange)
{
    struct Case {
        std::string before, after;
    };
    std::vector<Case> cases {
        { "hello", "hello" },
        { "", "new" },
        { "gone", "" },
        { "hello world", "hello brave world" },
        { "aaa", "aaaa" },
        { "caf\xc3\xa9", "caf\xc3\xa8" }, // differ in the last byte of a shared lead byte
        { "x😀y", "x😁y" },
        { "abc",
            "a\xff"
            "c" },
    };
    for (auto const& c : cases) {
        auto [doc, text] = make_text(c.before);
        ASSERT_TRUE(splice_text_diffed(doc, text, c.after));
        std::string expected = c.after
                == "a\xff"
                   "c"
            ? "a\xEF\xBF\xBD"
              "c"
            : c.after;
        EXPECT_EQ(doc.text(text), expected) << c.before << " -> " << c.after;
        // An unchanged text must write no operation at all, not even one without effect.
        if (c.before == c.after) {
            EXPECT_FALSE(doc.has_pending());
        }
    }
    Document doc;
    // The root is a map, so this is the wrong type; the next id names no object at all.
    EXPECT_EQ(splice_text_diffed(doc, ObjId::root(), "x").error(), Error::WrongObjectType);
    EXPECT_EQ(splice_text_diffed(doc, ObjId { 77, 0 }, "x").error(), Error::NoSuchObject);
}

TEST(DocumentText, ConcurrentDiffedEditsMergeCharacterWise)
{
    auto base = make_text("The quick brown fox");
    Document a = base.doc.fork();
    Document b = base.doc.fork();
    ASSERT_TRUE(splice_text_diffed(a, base.text, "The quick red fox"));
    ASSERT_TRUE(splice_text_diffed(b, base.text, "The quick brown fox jumps"));
    // Compared with b's current text, which already ends in " jumps", so only "very " is new.
    ASSERT_TRUE(splice_text_diffed(b, base.text, "The very quick brown fox jumps"));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    // All three edits survive because each call wrote just its own part. Replacing the whole text
    // on both sides would have left two copies.
    EXPECT_EQ(a.text(base.text), "The very quick red fox jumps");
    EXPECT_EQ(b.text(base.text), a.text(base.text));
}

TEST(DocumentText, ConcurrentDeleteAndInsertInsideTheDeletedSpan)
{
    auto base = make_text("abcdef");
    Document a = base.doc.fork();
    Document b = base.doc.fork();
    // Removes "bcde", while b inserts between "c" and "d". A deletion covers only the characters
    // its author saw, so "XY" stays between "a" and "f".
    ASSERT_TRUE(a.splice_text(base.text, 1, 4, ""));
    ASSERT_TRUE(b.splice_text(base.text, 3, 0, "XY"));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(a.text(base.text), "aXYf");
    EXPECT_EQ(b.text(base.text), "aXYf");
}

} // namespace
} // namespace crdt
