/*
 * Checks the helpers that read and write typed values under a document key. The getters turn a
 * missing key or a value of the wrong kind into a default instead of an error, the ensuring
 * helpers return the object under a key and create or replace it when needed, and put_if_changed
 * skips a write that would change nothing. To show that a call wrote nothing, a test compares
 * commit_heads from before and after it.
 */
#include "src/document/access.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace document {
namespace {

using testing::commit_heads;

// Pairs a stored scalar with the number get_i64 must make of it; the name is printed when the
// comparison fails.
struct I64Case {
    char const* name;
    crdt::ScalarValue stored;
    std::int64_t expected;
};

TEST(TypedGetters, NumbersOfEveryKindReadAsSigned64)
{
    // Out-of-range values clamp to these limits: the largest unsigned value, about 1.8e19, reads
    // as max, about 9.2e18. Casting NaN or 1e300 straight to an integer is undefined in C++, so
    // both must be caught before any cast.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    I64Case const cases[] = {
        { "int", std::int64_t { -7 }, -7 },
        { "uint", std::uint64_t { 42 }, 42 },
        { "uint above signed range saturates", std::numeric_limits<std::uint64_t>::max(), max },
        { "counter", crdt::Counter { 5 }, 5 },
        { "timestamp", crdt::Timestamp { 1234 }, 1234 },
        { "double truncates", 3.9, 3 },
        { "huge double saturates", 1e300, max },
        { "huge negative double saturates", -1e300, min },
        { "NaN", std::nan(""), 0 },
        { "string", std::string("12"), 0 },
        { "bool", true, 0 },
    };
    crdt::Document doc;
    for (auto const& c : cases) {
        // Each case overwrites the same key, so the kind stored by the previous one must not
        // influence the read.
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), "n", c.stored).has_value());
        EXPECT_EQ(get_i64(doc, crdt::ObjId::root(), "n"), c.expected) << c.name;
    }
    // An absent key gives the same 0 as a wrong kind, so a caller cannot tell either from a stored
    // zero.
    EXPECT_EQ(get_i64(doc, crdt::ObjId::root(), "missing"), 0);
}

TEST(TypedGetters, WrongKindsReadAsDefaults)
{
    crdt::Document doc;
    auto root = crdt::ObjId::root();
    ASSERT_TRUE(doc.put(root, "plain", std::string("hello")).has_value());
    auto text = doc.put_object(root, "text", crdt::ObjType::Text);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(doc.splice_text(*text, 0, 0, "body").has_value());
    // Kinds are not coerced in either direction: 1 is not true here, and true reads as 0 through
    // get_i64.
    ASSERT_TRUE(doc.put(root, "flag", std::int64_t { 1 }).has_value());

    EXPECT_EQ(get_str(doc, root, "plain"), "hello");
    EXPECT_EQ(get_str(doc, root, "text"), "") << "a text object is not a string";
    EXPECT_EQ(get_text(doc, root, "text"), "body");
    EXPECT_EQ(get_text(doc, root, "plain"), "") << "a plain string is not a text object";
    EXPECT_FALSE(get_bool(doc, root, "flag")) << "an integer is not a boolean";
    EXPECT_FALSE(get_map(doc, root, "text"));
    EXPECT_FALSE(get_list(doc, root, "plain"));
    EXPECT_FALSE(get_map(doc, root, "missing"));
}

TEST(EnsuringHelpers, ReturnExistingObjectsWithoutWritingAndReplaceOtherKinds)
{
    crdt::Document doc;
    auto root = crdt::ObjId::root();
    auto map = ensure_map(doc, root, "m");
    ASSERT_TRUE(map.has_value());
    // Taken after the first call, which did write; the second call must leave them as they are.
    auto heads = commit_heads(doc);
    auto again = ensure_map(doc, root, "m");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *map);
    EXPECT_EQ(commit_heads(doc), heads);

    // A damaged value of another kind is replaced by the wanted object.
    ASSERT_TRUE(doc.put(root, "l", std::string("not a list")).has_value());
    auto list = ensure_list(doc, root, "l");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(get_list(doc, root, "l"), *list);
    // The key m held a map until now. After the replacement that map can no longer be reached
    // through the key, so ensuring the wrong kind costs the old contents.
    auto text = ensure_text(doc, root, "m");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(doc.object_type(*text), crdt::ObjType::Text);
    EXPECT_FALSE(get_map(doc, root, "m"));
}

TEST(EnsuringHelpers, RejectedWritesNameTheirStep)
{
    crdt::Document doc;
    auto text = ensure_text(doc, crdt::ObjId::root(), "t");
    ASSERT_TRUE(text.has_value());
    // A text object has no keys: the engine refuses, and the step is named.
    auto map = ensure_map(doc, *text, "child");
    ASSERT_FALSE(map.has_value());
    EXPECT_STREQ(describe(map.error()), "put map");
    auto list = ensure_list(doc, *text, "child");
    ASSERT_FALSE(list.has_value());
    EXPECT_STREQ(describe(list.error()), "put list");
}

TEST(PutIfChanged, ComparesKindAndValue)
{
    crdt::Document doc;
    auto root = crdt::ObjId::root();
    ASSERT_TRUE(put_if_changed(doc, root, "k", std::int64_t { 1 }).has_value());
    // Baseline for both later calls: the identical put must keep these heads, the unsigned 1 must
    // move them.
    auto heads = commit_heads(doc);
    ASSERT_TRUE(put_if_changed(doc, root, "k", std::int64_t { 1 }).has_value());
    EXPECT_EQ(commit_heads(doc), heads);
    // Same number, other kind: written, so the stored kind is what was asked.
    ASSERT_TRUE(put_if_changed(doc, root, "k", std::uint64_t { 1 }).has_value());
    EXPECT_NE(commit_heads(doc), heads);
    EXPECT_EQ(doc.get(root, "k"), crdt::Value { std::uint64_t { 1 } });
}

} // namespace
} // namespace document
