/*
 * Checks map objects of a Document: values read back by kind, key order, object handles, error
 * results, and merges of concurrent writes to one key. The merge tests give their starting
 * documents chosen actor ids, because the actor id decides between writes that are otherwise tied.
 * Two tests repeat their reads on a copy loaded from saved bytes, so a change to the storage
 * format has to keep those answers the same.
 */
#include "src/platform/crdt/document.h"
#include "tests/platform/crdt/test_actors.h"

#include <gtest/gtest.h>

namespace crdt {
namespace {

using testing::actor;

TEST(DocumentMap, PutGetAndEveryScalarKind)
{
    Document doc;
    // The uint case is 2^63, one above the largest int64, so it reads back correctly only if
    // unsigned values stay a kind of their own.
    std::vector<std::pair<std::string, ScalarValue>> cases {
        { "null", Null {} },
        { "bool", true },
        { "int", std::int64_t(-42) },
        { "uint", std::uint64_t(1) << 63 },
        { "f64", 2.5 },
        { "str", std::string("héllo") },
        { "bytes", Bytes { 0, 1, 255 } },
        { "counter", Counter { 7 } },
        { "time", Timestamp { 1700000000000 } },
        // Short strings and bytes are kept inside the value, longer ones
        // apart: both sides of that line.
        { "str0", std::string() },
        { "str38", std::string(38, 'a') },
        { "str39", std::string(39, 'b') },
        { "str500", std::string(500, 'c') },
        { "bytes38", Bytes(38, 7) },
        { "bytes39", Bytes(39, 8) },
    };
    ObjId list = doc.put_object(ObjId::root(), "list", ObjType::List).value();
    for (auto const& [key, value] : cases) {
        ASSERT_TRUE(doc.put(ObjId::root(), key, value));
        // Inserting at the current length appends, so case i sits at index i, which the reading
        // loop below relies on.
        ASSERT_TRUE(doc.insert(list, doc.length(list), value));
    }
    doc.commit();
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    Document fork = doc.fork();
    for (Document const* d : { &doc, &loaded->document, &fork }) {
        // Object ids name actors by their place in each document's table.
        ObjId items = std::get<ObjRef>(*d->get(ObjId::root(), "list")).id;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto const& [key, value] = cases[i];
            // get returns a Value, which can also hold an ObjRef, so the ScalarValue is converted
            // before the comparison.
            EXPECT_EQ(d->get(ObjId::root(), key), to_value(value)) << key;
            EXPECT_EQ(d->get(items, i), to_value(value)) << key;
        }
    }
}

TEST(DocumentMap, KeysAreInAscendingByteOrder)
{
    Document doc;
    for (char const* key : { "b", "a", "\xc3\xa9", "B", "aa", "" })
        ASSERT_TRUE(doc.put(ObjId::root(), key, std::int64_t(1)));
    // Bytes must compare as unsigned: 0xc3 sorts after the ASCII letters, whereas as a signed char
    // it would be -61 and come before "B". The empty string is a valid key and sorts first, and a
    // prefix such as "a" comes before "aa".
    EXPECT_EQ(doc.keys(ObjId::root()), (std::vector<std::string> { "", "B", "a", "aa", "b", "\xc3\xa9" }));
    auto entries = doc.map_entries(ObjId::root());
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.front().first, "");
    EXPECT_EQ(doc.length(ObjId::root()), 6u);
}

// A search for a key through the whole document may stop at once when no
// map ever held it, also in a loaded copy.
TEST(DocumentMap, MayHaveKeyTellsKeysNeverUsed)
{
    Document doc;
    ObjId nested = doc.put_object(ObjId::root(), "outer", ObjType::Map).value();
    ASSERT_TRUE(doc.put(nested, "path", std::string("x")));
    ASSERT_TRUE(doc.remove(nested, "path"));
    // There is no commit before this save, yet the loaded copy is expected to know the keys, so
    // save has to take in pending edits.
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    for (Document const* d : { &doc, &loaded->document }) {
        EXPECT_TRUE(d->may_have_key("outer"));
        // The question takes no object id, so a key used only in the nested map counts. The map is
        // empty by now, so the answer comes from past use and not from current entries.
        EXPECT_TRUE(d->may_have_key("path")); // held once
        EXPECT_FALSE(d->may_have_key("never"));
    }
}

TEST(DocumentMap, OverwriteRemoveAndMissingReads)
{
    Document doc;
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::string("one")));
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::string("two")));
    EXPECT_EQ(doc.get(ObjId::root(), "k"), Value(std::string("two")));
    // The second put replaces a value this document had already seen, so no conflict is left
    // behind. Only concurrent puts leave several values.
    EXPECT_EQ(doc.get_all(ObjId::root(), "k").size(), 1u);
    ASSERT_TRUE(doc.remove(ObjId::root(), "k"));
    EXPECT_EQ(doc.get(ObjId::root(), "k"), std::nullopt);
    EXPECT_TRUE(doc.keys(ObjId::root()).empty());
    // Removing an absent key succeeds, so callers need not look it up first.
    ASSERT_TRUE(doc.remove(ObjId::root(), "never there"));
    // Reads of the wrong shape read as nothing.
    EXPECT_EQ(doc.get(ObjId::root(), std::size_t(0)), std::nullopt);
    EXPECT_EQ(doc.get(ObjId { 99, 0 }, "k"), std::nullopt);
    EXPECT_EQ(doc.object_type(ObjId { 99, 0 }), std::nullopt);
    // Reads on the wrong type give an empty result, while writes on the wrong type return
    // WrongObjectType.
    EXPECT_EQ(doc.text(ObjId::root()), "");
    EXPECT_TRUE(doc.list_items(ObjId::root()).empty());
}

TEST(DocumentMap, AHandlesLookupHintNeverChangesWhatItNames)
{
    Document doc;
    ObjId a = doc.put_object(ObjId::root(), "a", ObjType::Map).value();
    ObjId b = doc.put_object(ObjId::root(), "b", ObjType::Map).value();
    ASSERT_TRUE(doc.put(a, "k", std::string("in a")));
    ASSERT_TRUE(doc.put(b, "k", std::string("in b")));
    auto read_back = std::get<ObjRef>(*doc.get(ObjId::root(), "b")).id;
    EXPECT_EQ(read_back, b);
    EXPECT_EQ(doc.get(read_back, "k"), Value(std::string("in b")));

    ObjId a_pointing_at_b = a;
    // The handle now has a's identity but b's slot. A lookup that took the slot without comparing
    // the identity would read "in b".
    a_pointing_at_b.slot = b.slot;
    EXPECT_EQ(a_pointing_at_b, a); // the hint is not part of the identity
    EXPECT_EQ(doc.get(a_pointing_at_b, "k"), Value(std::string("in a")));
    ObjId stale = a;
    // Far beyond the few objects made here, so the lookup has to check the slot's range and then
    // find the object by its identity.
    stale.slot = 1000;
    EXPECT_EQ(doc.get(stale, "k"), Value(std::string("in a")));
    // The opposite case: the slot is valid but no object has this identity, so the lookup must not
    // settle for b.
    ObjId missing { 99, 0, b.slot };
    EXPECT_EQ(doc.object_type(missing), std::nullopt);

    // A handle from before a rollback names whatever now has its id.
    doc.commit();
    ObjId made = doc.put_object(b, "child", ObjType::Text).value();
    // Only the uncommitted child goes; a and b were committed above.
    doc.rollback();
    EXPECT_EQ(doc.object_type(made), std::nullopt);
    ObjId again = doc.put_object(b, "other", ObjType::List).value();
    // Whether the new list gets the rolled back id is left open. If it does, the old handle reads
    // as a List, otherwise as nothing; in neither case may it still read as Text.
    EXPECT_EQ(doc.object_type(made), again == made ? std::optional(ObjType::List) : std::nullopt);
}

TEST(DocumentMap, NestedObjects)
{
    Document doc;
    auto channels = doc.put_object(ObjId::root(), "channels", ObjType::Map);
    ASSERT_TRUE(channels);
    auto general = doc.put_object(*channels, "c_general", ObjType::Map);
    ASSERT_TRUE(general);
    ASSERT_TRUE(doc.put(*general, "name", std::string("general")));
    auto value = doc.get(ObjId::root(), "channels");
    ASSERT_TRUE(value);
    ASSERT_TRUE(std::holds_alternative<ObjRef>(*value));
    // ObjRef equality covers both the id and the type, so this also ties the stored reference to
    // the id that put_object returned.
    EXPECT_EQ(std::get<ObjRef>(*value), (ObjRef { *channels, ObjType::Map }));
    EXPECT_EQ(doc.object_type(*general), ObjType::Map);
    EXPECT_EQ(doc.get(*general, "name"), Value(std::string("general")));
}

TEST(DocumentMap, WriteErrors)
{
    Document doc;
    auto list = doc.put_object(ObjId::root(), "list", ObjType::List);
    auto text = doc.put_object(ObjId::root(), "text", ObjType::Text);
    ASSERT_TRUE(list && text);
    ObjId const missing { 1234, 0 };
    EXPECT_EQ(doc.put(missing, "k", Null {}).error(), Error::NoSuchObject);
    EXPECT_EQ(doc.put(*list, "k", Null {}).error(), Error::WrongObjectType);
    // The literal 0 picks the overload that takes an index, so this is a list write on a map, the
    // reverse of the key write on a list above.
    EXPECT_EQ(doc.put(ObjId::root(), 0, Null {}).error(), Error::WrongObjectType);
    EXPECT_EQ(doc.splice_text(ObjId::root(), 0, 0, "x").error(), Error::WrongObjectType);
    EXPECT_EQ(doc.insert(*text, 0, Null {}).error(), Error::WrongObjectType);
    EXPECT_EQ(doc.increment(ObjId::root(), "absent", 1).error(), Error::NotACounter);
    ASSERT_TRUE(doc.put(ObjId::root(), "n", std::int64_t(3)));
    // A plain integer is not a counter even though it could be added to, and it gives the same
    // error as an absent key.
    EXPECT_EQ(doc.increment(ObjId::root(), "n", 1).error(), Error::NotACounter);
    EXPECT_STREQ(describe(Error::NotACounter), "not a counter");
}

TEST(DocumentMap, CountersAddUpAcrossReplicas)
{
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "likes", Counter { 10 }));
    a.commit();
    Document b = a.fork();
    ASSERT_TRUE(a.increment(ObjId::root(), "likes", 5));
    // Increments from both sides add up instead of competing: 10 + 5 - 2 + 4 = 17. If one side's
    // result simply won, the merge would show 15 or 12.
    ASSERT_TRUE(b.increment(ObjId::root(), "likes", -2));
    ASSERT_TRUE(b.increment(ObjId::root(), "likes", 4));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(a.get(ObjId::root(), "likes"), Value(Counter { 17 }));
    EXPECT_EQ(b.get(ObjId::root(), "likes"), Value(Counter { 17 }));
}

TEST(DocumentMap, ConcurrentPutsKeepBothAndAgreeOnWinner)
{
    Document a(actor(1));
    // Made separately and not forked, so neither put has seen the other and the merge must treat
    // them as concurrent.
    Document b(actor(2));
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("from a")));
    ASSERT_TRUE(b.put(ObjId::root(), "k", std::string("from b")));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    // Same counter: the greater actor id wins.
    EXPECT_EQ(a.get(ObjId::root(), "k"), Value(std::string("from b")));
    EXPECT_EQ(b.get(ObjId::root(), "k"), Value(std::string("from b")));
    // Both values stay readable after the merge, with the winner last.
    EXPECT_EQ(a.get_all(ObjId::root(), "k"), (std::vector<Value> { std::string("from a"), std::string("from b") }));
    // A later write over both resolves the conflict.
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("settled")));
    // a held both values when it wrote, so its put replaces both, and b drops them once it merges
    // that change.
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(b.get_all(ObjId::root(), "k"), (std::vector<Value> { std::string("settled") }));
}

TEST(DocumentMap, ConcurrentRemoveAndPutKeepsThePut)
{
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::int64_t(1)));
    a.commit();
    Document b = a.fork();
    ASSERT_TRUE(a.remove(ObjId::root(), "k"));
    // a's remove covers only the value it had seen, the 1. This put is unknown to a at that point,
    // so the 2 survives the merge.
    ASSERT_TRUE(b.put(ObjId::root(), "k", std::int64_t(2)));
    ASSERT_TRUE(a.merge(b));
    EXPECT_EQ(a.get(ObjId::root(), "k"), Value(std::int64_t(2)));
}

} // namespace
} // namespace crdt
