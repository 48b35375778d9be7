/*
 * Checks list objects of a Document: edits by index with their results at the bounds, objects and
 * counters as elements, and merges of forks that edited one list apart. The merge tests build a
 * list, commit, fork, edit the copies separately and merge in both directions before comparing
 * contents through ints.
 */
#include "src/platform/crdt/document.h"
#include "tests/platform/crdt/test_actors.h"

#include <gtest/gtest.h>

namespace crdt {
namespace {

using testing::actor;

// Works only on lists whose items are int64: std::get throws std::bad_variant_access on an item of
// another kind.
std::vector<std::int64_t> ints(Document const& doc, ObjId list)
{
    std::vector<std::int64_t> out;
    for (Value const& value : doc.list_items(list))
        out.push_back(std::get<std::int64_t>(value));
    return out;
}

TEST(DocumentList, InsertPutRemoveByIndex)
{
    Document doc;
    ObjId list = doc.put_object(ObjId::root(), "l", ObjType::List).value();
    ASSERT_TRUE(doc.insert(list, 0, std::int64_t(2)));
    ASSERT_TRUE(doc.insert(list, 0, std::int64_t(1)));
    // An index equal to the length appends. The list is 1, 2 here, so 4 lands at the end, and the
    // next insert at 2 pushes it to index 3.
    ASSERT_TRUE(doc.insert(list, 2, std::int64_t(4)));
    ASSERT_TRUE(doc.insert(list, 2, std::int64_t(3)));
    EXPECT_EQ(ints(doc, list), (std::vector<std::int64_t> { 1, 2, 3, 4 }));
    ASSERT_TRUE(doc.put(list, 1, std::int64_t(20)));
    ASSERT_TRUE(doc.remove(list, 0));
    EXPECT_EQ(ints(doc, list), (std::vector<std::int64_t> { 20, 3, 4 }));
    EXPECT_EQ(doc.length(list), 3u);
    EXPECT_EQ(doc.get(list, 2), Value(std::int64_t(4)));
    EXPECT_EQ(doc.get(list, 3), std::nullopt);
    // With three items left, insert takes 0 to 3 and first fails at 4, while put and remove need
    // an existing item and already fail at 3.
    EXPECT_EQ(doc.insert(list, 4, Null {}).error(), Error::IndexOutOfRange);
    EXPECT_EQ(doc.put(list, 3, Null {}).error(), Error::IndexOutOfRange);
    EXPECT_EQ(doc.remove(list, 3).error(), Error::IndexOutOfRange);
    doc.commit();
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    // The id is read again from the loaded copy, since an ObjId names its actor by a place in that
    // document's own table.
    auto copy = std::get<ObjRef>(*loaded->document.get(ObjId::root(), "l")).id;
    EXPECT_EQ(ints(loaded->document, copy), (std::vector<std::int64_t> { 20, 3, 4 }));
}

TEST(DocumentList, ObjectsInListsAndCounters)
{
    Document doc;
    ObjId list = doc.put_object(ObjId::root(), "messages", ObjType::List).value();
    ObjId message = doc.insert_object(list, 0, ObjType::Map).value();
    ASSERT_TRUE(doc.put(message, "id", std::string("m_1")));
    ObjId body = doc.put_object(message, "text", ObjType::Text).value();
    ASSERT_TRUE(doc.splice_text(body, 0, 0, "hi"));
    EXPECT_EQ(doc.get(list, 0), Value(ObjRef { message, ObjType::Map }));
    ASSERT_TRUE(doc.insert(list, 1, Counter { 1 }));
    ASSERT_TRUE(doc.increment(list, 1, 41));
    EXPECT_EQ(doc.get(list, 1), Value(Counter { 42 }));
    EXPECT_EQ(doc.increment(list, 0, 1).error(), Error::NotACounter);
    // Replaces the counter in place, so the new list is read back at index 1.
    ObjId replaced = doc.put_object(list, 1, ObjType::List).value();
    EXPECT_EQ(doc.object_type(replaced), ObjType::List);
    EXPECT_EQ(doc.get(list, 1), Value(ObjRef { replaced, ObjType::List }));
}

TEST(DocumentList, ConcurrentInsertsInterleaveTheSameEverywhere)
{
    Document base(actor(1));
    ObjId list = base.put_object(ObjId::root(), "l", ObjType::List).value();
    ASSERT_TRUE(base.insert(list, 0, std::int64_t(0)));
    ASSERT_TRUE(base.insert(list, 1, std::int64_t(9)));
    base.commit();
    Document a = base.fork();
    Document b = base.fork();
    // Both insert runs between 0 and 9.
    for (std::int64_t i = 1; i <= 3; ++i) {
        // Index i is just after the value inserted before: a becomes 0, 11, 12, 13, 9 and b
        // becomes 0, 21, 22, 23, 9.
        ASSERT_TRUE(a.insert(list, std::size_t(i), 10 + i));
        ASSERT_TRUE(b.insert(list, std::size_t(i), 20 + i));
    }
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    auto merged = ints(a, list);
    EXPECT_EQ(merged, ints(b, list));
    ASSERT_EQ(merged.size(), 8u);
    EXPECT_EQ(merged.front(), 0);
    EXPECT_EQ(merged.back(), 9);
    // Each replica's run stays together and in order.
    auto first_a = std::find(merged.begin(), merged.end(), 11) - merged.begin();
    // Which run comes first is left open: 0, 11, 12, 13, 21, 22, 23, 9 passes, and so does the
    // order with the runs swapped.
    auto first_b = std::find(merged.begin(), merged.end(), 21) - merged.begin();
    EXPECT_EQ(merged[first_a + 1], 12);
    EXPECT_EQ(merged[first_a + 2], 13);
    EXPECT_EQ(merged[first_b + 1], 22);
    EXPECT_EQ(merged[first_b + 2], 23);
}

TEST(DocumentList, ConcurrentRemoveOfTheSameElement)
{
    Document a(actor(1));
    ObjId list = a.put_object(ObjId::root(), "l", ObjType::List).value();
    for (std::int64_t i = 0; i < 3; ++i)
        ASSERT_TRUE(a.insert(list, std::size_t(i), i));
    a.commit();
    Document b = a.fork();
    ASSERT_TRUE(a.remove(list, 1));
    // Both sides remove the value 1, and the merge must count that once. Replaying b's removal by
    // index on a, which already holds 0, 2, would wrongly take the 2 as well.
    ASSERT_TRUE(b.remove(list, 1));
    ASSERT_TRUE(b.put(list, 0, std::int64_t(100)));
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(ints(a, list), (std::vector<std::int64_t> { 100, 2 }));
    EXPECT_EQ(ints(b, list), ints(a, list));
}

} // namespace
} // namespace crdt
