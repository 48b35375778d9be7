/*
 * Checks how edits become changes and how changes travel. commit() turns the pending operations
 * into one hashed change that depends on the current heads; changes_since() and all_changes() hand
 * changes out as bytes, and apply_changes() or merge() takes them in. Operations not yet committed
 * can be dropped with rollback(), while merge(), fork() and set_actor_id() commit them first.
 * Actors are given explicitly where a test checks who made a change or needs a repeatable hash.
 */
#include "src/platform/crdt/document.h"
#include "tests/platform/crdt/test_actors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace crdt {
namespace {

using testing::actor;

TEST(DocumentChanges, CommitMakesOneChangeWithItsMetadata)
{
    Document doc(actor(1));
    EXPECT_FALSE(doc.has_pending());
    // With nothing pending, commit() makes no change even when given a message, and the heads stay
    // empty.
    EXPECT_EQ(doc.commit("nothing"), std::nullopt);
    EXPECT_TRUE(doc.heads().empty());

    ASSERT_TRUE(doc.put(ObjId::root(), "a", std::int64_t(1)));
    ASSERT_TRUE(doc.put(ObjId::root(), "b", std::int64_t(2)));
    EXPECT_TRUE(doc.has_pending());
    auto first = doc.commit("first", 1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(doc.heads(), std::vector<ChangeHash> { *first });
    auto info = doc.change_info(*first);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->actor, actor(1));
    EXPECT_EQ(info->seq, 1u);
    EXPECT_EQ(info->start_op, 1u);
    EXPECT_EQ(info->time, 1000);
    EXPECT_EQ(info->message, "first");
    EXPECT_TRUE(info->deps.empty());

    ASSERT_TRUE(doc.put(ObjId::root(), "c", std::int64_t(3)));
    auto second = doc.commit();
    ASSERT_TRUE(second);
    info = doc.change_info(*second);
    EXPECT_EQ(info->seq, 2u);
    // The start counts operations, not changes: the two puts of the first change took 1 and 2, so
    // this one begins at 3.
    EXPECT_EQ(info->start_op, 3u);
    // The head at the time of the commit becomes the dependency, and the new change replaces it as
    // the only head.
    EXPECT_EQ(info->deps, std::vector<ChangeHash> { *first });
    EXPECT_EQ(doc.heads(), std::vector<ChangeHash> { *second });
    EXPECT_EQ(doc.all_changes().size(), 2u);
    EXPECT_EQ(doc.change_info(ChangeHash {}), std::nullopt);
}

TEST(DocumentChanges, SameEditsGiveTheSameHash)
{
    auto make = [] {
        Document doc(actor(3));
        // ASSERT_TRUE returns without a value, which a lambda that returns a hash cannot do.
        // ADD_FAILURE records the failure and carries on.
        if (!doc.put(ObjId::root(), "k", std::string("v")))
            ADD_FAILURE();
        // Message and time are passed in and the actor is fixed, so both calls build the change
        // from equal inputs.
        return doc.commit("m", 5).value();
    };
    EXPECT_EQ(make(), make());
}

TEST(DocumentChanges, RollbackRestoresTheCommittedState)
{
    Document doc;
    ObjId list = doc.put_object(ObjId::root(), "l", ObjType::List).value();
    ObjId text = doc.put_object(ObjId::root(), "t", ObjType::Text).value();
    ASSERT_TRUE(doc.insert(list, 0, std::int64_t(1)));
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "keep"));
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::int64_t(1)));
    doc.commit();
    auto heads = doc.heads();

    // Pending writes of different kinds for the rollback to undo: an overwrite, a new key, a
    // removal, an insert, a text replacement and a new object.
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::int64_t(2)));
    ASSERT_TRUE(doc.put(ObjId::root(), "new", std::int64_t(2)));
    ASSERT_TRUE(doc.remove(list, 0));
    ASSERT_TRUE(doc.insert(list, 0, std::int64_t(5)));
    // Replaces the two characters after "k", so the pending text is "kXYZp".
    ASSERT_TRUE(doc.splice_text(text, 1, 2, "XYZ"));
    ObjId nested = doc.put_object(ObjId::root(), "nested", ObjType::Map).value();
    doc.rollback();

    EXPECT_FALSE(doc.has_pending());
    EXPECT_EQ(doc.get(ObjId::root(), "k"), Value(std::int64_t(1)));
    EXPECT_EQ(doc.get(ObjId::root(), "new"), std::nullopt);
    EXPECT_EQ(doc.list_items(list), std::vector<Value> { std::int64_t(1) });
    EXPECT_EQ(doc.text(text), "keep");
    EXPECT_EQ(doc.object_type(nested), std::nullopt);
    EXPECT_EQ(doc.heads(), heads);
    // Op ids are reused after a rollback without clashing.
    ASSERT_TRUE(doc.splice_text(text, 4, 0, "!"));
    doc.commit();
    // A round trip through bytes tests the recorded history as well as the state in memory.
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    // The text is found by its key, since ids taken from the first document need not fit the
    // loaded one.
    EXPECT_EQ(loaded->document.text(std::get<ObjRef>(*loaded->document.get(ObjId::root(), "t")).id), "keep!");
}

TEST(DocumentChanges, ChangesSinceListsWhatThePeerLacks)
{
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "x", std::int64_t(1)));
    a.commit();
    Document b = a.fork();
    // The state both sides have. The two later commits are what b lacks.
    auto shared = a.heads();
    ASSERT_TRUE(a.put(ObjId::root(), "y", std::int64_t(2)));
    a.commit();
    ASSERT_TRUE(a.put(ObjId::root(), "z", std::int64_t(3)));
    a.commit();
    EXPECT_EQ(a.changes_since(shared).size(), 2u);
    EXPECT_EQ(a.changes_since(a.heads()).size(), 0u);
    EXPECT_EQ(a.changes_since({}).size(), 3u);
    // A hash that a does not know rules nothing out, so the answer is the full history, as it is
    // for an empty list.
    std::vector<ChangeHash> unknown { ChangeHash { 1, 2, 3 } };
    EXPECT_EQ(a.changes_since(unknown).size(), 3u);
    ASSERT_TRUE(b.apply_changes(a.changes_since(b.heads())));
    EXPECT_EQ(b.heads(), a.heads());
    EXPECT_EQ(b.get(ObjId::root(), "z"), Value(std::int64_t(3)));
}

TEST(DocumentChanges, OutOfOrderChangesWaitForTheirDeps)
{
    Document a(actor(1));
    for (std::int64_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.put(ObjId::root(), "n", i));
        a.commit();
    }
    auto changes = a.all_changes();
    // Each change depends on the one before it. Reversed, the first four (n = 4, 3, 2, 1) all
    // wait, directly or through one another, for the last, n = 0.
    std::reverse(changes.begin(), changes.end());
    Document b(actor(2));
    // Waiting is not an error: the call succeeds, while values and heads stay as they were.
    ASSERT_TRUE(b.apply_changes(std::span(changes).first(4)));
    EXPECT_EQ(b.queued_changes(), 4u);
    EXPECT_EQ(b.get(ObjId::root(), "n"), std::nullopt);
    EXPECT_TRUE(b.heads().empty());
    // Duplicates, including of queued changes, do nothing.
    ASSERT_TRUE(b.apply_changes(std::span(changes).first(2)));
    EXPECT_EQ(b.queued_changes(), 4u);
    // The missing first change frees the whole chain in one call, and n ends at 4, the last value
    // written.
    ASSERT_TRUE(b.apply_changes(std::span(changes).last(1)));
    EXPECT_EQ(b.queued_changes(), 0u);
    EXPECT_EQ(b.get(ObjId::root(), "n"), Value(std::int64_t(4)));
    EXPECT_EQ(b.heads(), a.heads());
    ASSERT_TRUE(b.apply_changes(changes));
    EXPECT_EQ(b.all_changes().size(), 5u);
}

TEST(DocumentChanges, MalformedChangesAreRefusedAndTheRestApplied)
{
    Document a(actor(1));
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::int64_t(1)));
    a.commit();
    auto good = a.all_changes().front();
    // The good change stands last, so it gets in only if the empty, the garbled and the shortened
    // entry before it do not stop the batch.
    std::vector<std::vector<std::uint8_t>> batch {
        {},
        { 1, 2, 3 },
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),
        good,
    };
    Document b(actor(2));
    // An error here does not mean an untouched document: something was refused, but the valid
    // change is in.
    auto result = b.apply_changes(batch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::InvalidChange);
    EXPECT_EQ(b.get(ObjId::root(), "k"), Value(std::int64_t(1)));
    // Flipping any single byte never crashes and never half-applies a change.
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto damaged = good;
        // XOR with a non-zero mask alters the byte whatever its value.
        damaged[i] ^= 0x5a;
        Document c(actor(3));
        (void)c.apply_changes(std::vector<std::vector<std::uint8_t>> { damaged });
        EXPECT_LE(c.all_changes().size(), 1u);
    }
}

TEST(DocumentChanges, PendingOpsAreCommittedBeforeApplyingAndMerging)
{
    Document a(actor(1));
    Document b(actor(2));
    ASSERT_TRUE(a.put(ObjId::root(), "a", std::int64_t(1)));
    ASSERT_TRUE(b.put(ObjId::root(), "b", std::int64_t(2)));
    // Both sides are committed first, so merge() changes its argument too: b has no pending
    // operations afterwards.
    ASSERT_TRUE(a.merge(b));
    EXPECT_FALSE(a.has_pending());
    EXPECT_FALSE(b.has_pending());
    // Neither change depends on the other, so both remain heads until a later commit joins them.
    EXPECT_EQ(a.heads().size(), 2u);
    EXPECT_EQ(a.get(ObjId::root(), "b"), Value(std::int64_t(2)));
    ASSERT_TRUE(a.merge(a));
}

TEST(DocumentChanges, ForkKeepsHistoryAndObjectHandlesWithANewActor)
{
    Document a(actor(1));
    ObjId map = a.put_object(ObjId::root(), "m", ObjType::Map).value();
    ASSERT_TRUE(a.put(map, "k", std::string("v")));
    // Commits the pending operations of a, so that they are part of the history the fork starts
    // with.
    Document b = a.fork();
    EXPECT_FALSE(a.has_pending());
    // Two replicas writing under one actor would both hand out the same sequence and operation
    // numbers, so the fork needs an actor of its own.
    EXPECT_NE(b.actor_id(), a.actor_id());
    EXPECT_EQ(b.heads(), a.heads());
    EXPECT_EQ(b.get(map, "k"), Value(std::string("v")));
    ASSERT_TRUE(b.put(map, "k", std::string("w")));
    b.commit();
    EXPECT_EQ(a.get(map, "k"), Value(std::string("v")));
    EXPECT_EQ(b.change_info(b.heads().front())->actor, b.actor_id());
}

TEST(DocumentChanges, AForkOutlivesTheDocumentItCameFrom)
{
    // Lists of records with texts: what a fork copies into memory of its own.
    auto b = std::make_optional<Document>(actor(1));
    ObjId list = b->put_object(ObjId::root(), "list", ObjType::List).value();
    for (int i = 0; i < 50; ++i) {
        ObjId record = b->insert_object(list, b->length(list), ObjType::Map).value();
        // Forty characters exceed the inline buffer of the common standard libraries' strings, so
        // the bytes lie on the heap.
        ASSERT_TRUE(b->put(record, "id", std::string(40, char('a' + i % 26))));
        ObjId text = b->put_object(record, "text", ObjType::Text).value();
        ASSERT_TRUE(b->splice_text(text, 0, 0, "hello world " + std::to_string(i)));
    }
    b->commit();
    Document fork = b->fork();
    // Destroys the source before the fork is used. From here on the fork must read and write
    // without anything the source owned.
    b.reset();
    ASSERT_EQ(fork.length(list), 50u);
    ObjId last = std::get<ObjRef>(*fork.get(list, 49)).id;
    ObjId text = std::get<ObjRef>(*fork.get(last, "text")).id;
    // The last record has i = 49, so "hello world 49" becomes "hello, world 49".
    ASSERT_TRUE(fork.splice_text(text, 5, 0, ","));
    ASSERT_TRUE(fork.put(last, "id", std::string("short")));
    fork.commit();
    EXPECT_EQ(fork.text(text), "hello, world 49");
    EXPECT_EQ(fork.get(last, "id"), Value(std::string("short")));
}

TEST(DocumentChanges, RollbackOfNewListsAndTheirRecords)
{
    Document doc(actor(1));
    ObjId kept = doc.put_object(ObjId::root(), "kept", ObjType::List).value();
    doc.commit();
    // Each round makes the same objects again after a rollback, so anything left over from one
    // round would meet the next.
    for (int round = 0; round < 3; ++round) {
        ObjId list = doc.put_object(ObjId::root(), "new", ObjType::List).value();
        ObjId record = doc.insert_object(list, 0, ObjType::Map).value();
        ASSERT_TRUE(doc.put(record, "name", std::string(60, 'x')));
        // A new record in a list that is already committed, beside one in a list that is itself
        // new: the rollback must empty the first list and drop the second.
        ObjId inner = doc.insert_object(kept, 0, ObjType::Map).value();
        ASSERT_TRUE(doc.put(inner, "name", std::string("y")));
        doc.rollback();
        EXPECT_FALSE(doc.get(ObjId::root(), "new"));
        EXPECT_EQ(doc.length(kept), 0u);
    }
    ObjId record = doc.insert_object(kept, 0, ObjType::Map).value();
    ASSERT_TRUE(doc.put(record, "name", std::string("z")));
    doc.commit();
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    Document const& copy = loaded->document;
    ObjId list = std::get<ObjRef>(*copy.get(ObjId::root(), "kept")).id;
    EXPECT_EQ(copy.length(list), 1u);
    EXPECT_EQ(copy.get(std::get<ObjRef>(*copy.get(list, 0)).id, "name"), Value(std::string("z")));
}

TEST(DocumentChanges, SetActorIdContinuesUnderTheNewActor)
{
    Document doc(actor(1));
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::int64_t(1)));
    // The pending put is committed under the old actor before the switch, which is why one change
    // exists right after it.
    doc.set_actor_id(actor(9));
    EXPECT_EQ(doc.actor_id(), actor(9));
    EXPECT_EQ(doc.all_changes().size(), 1u);
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::int64_t(2)));
    auto hash = doc.commit().value();
    EXPECT_EQ(doc.change_info(hash)->actor, actor(9));
    // Sequence numbers count per actor and begin again at 1, while operation numbers run on
    // through the document: 1 is taken, so this change starts at 2.
    EXPECT_EQ(doc.change_info(hash)->seq, 1u);
    EXPECT_EQ(doc.change_info(hash)->start_op, 2u);
}

} // namespace
} // namespace crdt
