// Objects made at a map key are named by their place: replicas that each make
// the container at one key before they meet share one object, and nothing
// either of them put into it is hidden by the merge.

#include "src/platform/crdt/document.h"
#include "tests/platform/crdt/test_actors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace crdt {
namespace {

using testing::actor;

// The container of `type` at `key`, made when the key holds none: what the
// application's schema helpers do.
ObjId ensure(Document& doc, ObjId parent, std::string const& key, ObjType type)
{
    if (auto value = doc.get(parent, key)) {
        if (auto const* ref = std::get_if<ObjRef>(&*value); ref && ref->type == type)
            return ref->id;
    }
    return doc.put_object(parent, key, type).value();
}

std::vector<std::string> strings(Document const& doc, ObjId list)
{
    std::vector<std::string> out;
    for (Value const& value : doc.list_items(list)) {
        if (auto const* text = std::get_if<std::string>(&value))
            out.push_back(*text);
    }
    return out;
}

ObjId at(Document const& doc, ObjId parent, std::string const& key)
{
    return std::get<ObjRef>(doc.get(parent, key).value()).id;
}

void exchange(std::vector<Document*> const& docs)
{
    for (int round = 0; round < 2; ++round) {
        for (Document* from : docs) {
            for (Document* to : docs) {
                if (from != to) {
                    ASSERT_TRUE(to->merge(*from));
                }
            }
        }
    }
}

// Two and three fresh replicas each make the same nested containers (a map
// of lists, a map of maps, a text) and fill them; after the merge every
// replica shows everything, in the same order.
TEST(DocumentPlace, ContainersMadeApartMergeTheirContents)
{
    for (int count : { 2, 3 }) {
        std::vector<Document> docs;
        for (int i = 0; i < count; ++i)
            docs.emplace_back(actor(std::uint8_t(i + 1)));
        for (int i = 0; i < count; ++i) {
            Document& doc = docs[std::size_t(i)];
            std::string tag = std::to_string(i);
            ObjId messages = ensure(doc, ObjId::root(), "messages", ObjType::Map);
            ObjId general = ensure(doc, messages, "c_general", ObjType::List);
            for (int m = 0; m < 3; ++m)
                ASSERT_TRUE(doc.insert(general, doc.length(general), tag + ":" + std::to_string(m)));
            ObjId users = ensure(doc, ObjId::root(), "users", ObjType::Map);
            ObjId me = ensure(doc, users, "u_" + tag, ObjType::Map);
            ASSERT_TRUE(doc.put(me, "name", "user " + tag));
            ObjId shared = ensure(doc, users, "u_shared", ObjType::Map);
            ASSERT_TRUE(doc.put(shared, "seen_by_" + tag, true));
            ObjId draft = ensure(doc, ObjId::root(), "draft", ObjType::Text);
            ASSERT_TRUE(doc.splice_text(draft, 0, 0, tag));
            doc.commit();
        }
        std::vector<Document*> all;
        for (auto& doc : docs)
            all.push_back(&doc);
        exchange(all);

        for (Document& doc : docs) {
            ObjId general = at(doc, at(doc, ObjId::root(), "messages"), "c_general");
            auto items = strings(doc, general);
            EXPECT_EQ(items.size(), std::size_t(3 * count));
            EXPECT_EQ(items, strings(docs[0], at(docs[0], at(docs[0], ObjId::root(), "messages"), "c_general")));
            // Each replica's own messages keep their order.
            for (int i = 0; i < count; ++i) {
                std::string tag = std::to_string(i);
                auto first = std::find(items.begin(), items.end(), tag + ":0");
                ASSERT_NE(first, items.end()) << count << " replicas, missing " << tag;
                EXPECT_EQ(*(first + 1), tag + ":1");
                EXPECT_EQ(*(first + 2), tag + ":2");
            }
            ObjId users = at(doc, ObjId::root(), "users");
            ObjId shared = at(doc, users, "u_shared");
            for (int i = 0; i < count; ++i) {
                std::string tag = std::to_string(i);
                EXPECT_EQ(doc.get(at(doc, users, "u_" + tag), "name"), Value("user " + tag));
                EXPECT_EQ(doc.get(shared, "seen_by_" + tag), Value(true));
            }
            EXPECT_EQ(doc.length(at(doc, ObjId::root(), "draft")), std::size_t(count));
            EXPECT_EQ(doc.text(at(doc, ObjId::root(), "draft")), docs[0].text(at(docs[0], ObjId::root(), "draft")));
            // Every value at a merged key names the one object.
            for (Value const& value : doc.get_all(ObjId::root(), "messages"))
                EXPECT_EQ(std::get<ObjRef>(value).id, at(doc, ObjId::root(), "messages"));
        }
    }
}

// A replica that meets the others late, after their containers merged and
// one of them removed the key and made it again, still merges into the same
// object: what an object holds depends on the changes, not on the order they
// arrived in.
TEST(DocumentPlace, RemovalAndRemakingAgreeInEveryArrivalOrder)
{
    Document a(actor(1));
    Document b(actor(2));
    Document c(actor(3));
    ObjId list_a = ensure(a, ObjId::root(), "l", ObjType::List);
    ASSERT_TRUE(a.insert(list_a, 0, std::string("a")));
    a.commit();
    ObjId list_c = ensure(c, ObjId::root(), "l", ObjType::List);
    ASSERT_TRUE(c.insert(list_c, 0, std::string("c")));
    c.commit();
    // b sees a's list, removes it, then makes the key's list again.
    ASSERT_TRUE(b.merge(a));
    ASSERT_TRUE(b.remove(ObjId::root(), "l"));
    b.commit();
    ObjId list_b = ensure(b, ObjId::root(), "l", ObjType::List);
    EXPECT_EQ(strings(b, list_b), (std::vector<std::string> { "a" })); // the place's list comes back
    ASSERT_TRUE(b.insert(list_b, 0, std::string("b")));
    b.commit();

    std::vector<std::vector<std::uint8_t>> changes;
    for (Document* doc : { &a, &b, &c }) {
        for (auto& change : doc->all_changes())
            changes.push_back(std::move(change));
    }
    std::sort(changes.begin(), changes.end());
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    std::string expected;
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        std::shuffle(changes.begin(), changes.end(), random);
        Document doc(actor(9));
        ASSERT_TRUE(doc.apply_changes(changes));
        ASSERT_EQ(doc.queued_changes(), 0u);
        auto items = strings(doc, at(doc, ObjId::root(), "l"));
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, (std::vector<std::string> { "a", "b", "c" }));
        std::string order;
        for (auto const& item : strings(doc, at(doc, ObjId::root(), "l")))
            order += item;
        if (trial == 0)
            expected = order;
        EXPECT_EQ(order, expected);
    }
}

// Rolling back an op that named an existing object, or that removed one,
// leaves no trace: the next op at that place behaves as before.
TEST(DocumentPlace, RollbackForgetsAliasesAndRemovals)
{
    Document a(actor(1));
    ObjId list = ensure(a, ObjId::root(), "l", ObjType::List);
    ASSERT_TRUE(a.insert(list, 0, std::int64_t(1)));
    a.commit();
    Document b(actor(2));
    ensure(b, ObjId::root(), "l", ObjType::List);
    b.commit();
    ASSERT_TRUE(a.merge(b)); // b's op becomes an alias of a's list
    Document fresh(actor(3));
    ObjId made = fresh.put_object(ObjId::root(), "gone", ObjType::Map).value();
    ASSERT_TRUE(fresh.put(made, "k", std::int64_t(1)));
    ASSERT_TRUE(fresh.remove(ObjId::root(), "gone"));
    fresh.rollback();
    ObjId again = fresh.put_object(ObjId::root(), "gone", ObjType::Map).value();
    EXPECT_EQ(fresh.length(again), 0u);
    fresh.commit();
    auto loaded = Document::load(a.save());
    ASSERT_TRUE(loaded);
    for (Document const* doc : { &a, &loaded->document }) {
        ObjId l = at(*doc, ObjId::root(), "l");
        EXPECT_EQ(doc->length(l), 1u);
    }
    Document fork = a.fork();
    ASSERT_TRUE(fork.insert(at(fork, ObjId::root(), "l"), 0, std::int64_t(2)));
    EXPECT_EQ(fork.length(at(fork, ObjId::root(), "l")), 2u);
}

} // namespace
} // namespace crdt
