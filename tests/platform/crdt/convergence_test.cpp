// Property test: replicas making random concurrent edits and exchanging their
// changes in random order, with duplicates, all end with the same content.

#include "src/platform/crdt/document.h"
#include "tests/platform/crdt/dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace crdt {
namespace {

struct Target {
    ObjId id;
    ObjType type;
};

void collect(Document const& doc, ObjId obj, std::vector<Target>& out)
{
    auto type = doc.object_type(obj);
    out.push_back({ obj, *type });
    std::vector<Value> children = *type == ObjType::Map ? std::vector<Value> {} : doc.list_items(obj);
    if (*type == ObjType::Map) {
        for (auto const& [key, value] : doc.map_entries(obj))
            children.push_back(value);
    }
    for (Value const& child : children) {
        if (auto const* ref = std::get_if<ObjRef>(&child))
            collect(doc, ref->id, out);
    }
}

void random_edit(Document& doc, std::mt19937& random)
{
    std::vector<Target> targets;
    collect(doc, ObjId::root(), targets);
    Target target = targets[random() % targets.size()];
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : random() % n; };
    std::string key(1, char('a' + random() % 4));
    std::size_t length = doc.length(target.id);
    switch (target.type) {
    case ObjType::Map:
        switch (random() % 6) {
        case 0:
            (void)doc.put(target.id, key, std::int64_t(random() % 100));
            break;
        case 1:
            (void)doc.remove(target.id, key);
            break;
        case 2:
            if (doc.increment(target.id, key, 1 + random() % 5).has_value())
                break;
            (void)doc.put(target.id, key, Counter { 0 });
            break;
        default:
            if (targets.size() < 12)
                (void)doc.put_object(target.id, key, static_cast<ObjType>(random() % 3));
            else
                (void)doc.put(target.id, key, std::string(random() % 2 ? 1 + random() % 3 : 36 + random() % 6, 'x'));
        }
        break;
    case ObjType::List:
        switch (random() % 5) {
        case 0:
            if (length > 0)
                (void)doc.remove(target.id, pick(length));
            break;
        case 1:
            if (length > 0)
                (void)doc.put(target.id, pick(length), std::int64_t(random() % 100));
            break;
        case 2:
            if (targets.size() < 12) {
                (void)doc.insert_object(target.id, pick(length + 1), static_cast<ObjType>(random() % 3));
                break;
            }
            [[fallthrough]];
        default:
            (void)doc.insert(target.id, pick(length + 1), std::int64_t(random() % 100));
        }
        break;
    case ObjType::Text: {
        std::size_t pos = pick(length + 1);
        std::size_t remove = random() % 2 ? pick(std::min<std::size_t>(length - pos, 4) + 1) : 0;
        static constexpr char const* words[] = { "a", "bc", "déf", "😀", "ghij" };
        (void)doc.splice_text(target.id, pos, remove, random() % 4 ? words[random() % 5] : "");
        break;
    }
    }
}

// Delivers to `to` a random subset of what it lacks from `from`, shuffled and
// with duplicates, sometimes the rest later.
void deliver(Document& from, Document& to, std::mt19937& random)
{
    auto changes = from.changes_since(to.heads());
    std::vector<std::vector<std::uint8_t>> batch;
    for (auto const& change : changes) {
        if (random() % 3 != 0)
            batch.push_back(change);
        if (random() % 5 == 0)
            batch.push_back(change);
    }
    std::shuffle(batch.begin(), batch.end(), random);
    ASSERT_TRUE(to.apply_changes(batch));
}

// A replica restarts: it goes on from its own full save, which loads its
// state without replaying anything but the changes that wait for deps.
void restart(Document& doc, unsigned seed)
{
    doc.commit();
    std::string before = dump(doc);
    std::size_t queued = doc.queued_changes();
    auto reloaded = Document::load(doc.save());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->replayed_changes, queued) << "seed " << seed;
    EXPECT_EQ(dump(reloaded->document), before) << "seed " << seed;
    doc = std::move(reloaded->document);
}

// Every replica gets every change of every other.
void exchange_all(std::vector<Document>& replicas)
{
    for (int round = 0; round < 2; ++round) {
        for (auto& from : replicas) {
            for (auto& to : replicas) {
                if (&from != &to) {
                    ASSERT_TRUE(to.merge(from));
                }
            }
        }
    }
}

TEST(Convergence, RandomConcurrentEditsConverge)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        std::vector<Document> replicas;
        for (int i = 0; i < 3; ++i)
            replicas.emplace_back();
        for (int step = 0; step < 200; ++step) {
            Document& doc = replicas[random() % replicas.size()];
            random_edit(doc, random);
            if (random() % 3 == 0)
                doc.commit();
            if (random() % 10 == 0)
                doc.rollback();
            if (random() % 6 == 0) {
                std::size_t a = random() % replicas.size();
                std::size_t b = random() % replicas.size();
                if (a != b)
                    deliver(replicas[a], replicas[b], random);
            }
            if (random() % 40 == 0)
                restart(replicas[random() % replicas.size()], seed);
        }
        // Full exchange, with a save/load of one replica on the way.
        for (auto& doc : replicas)
            doc.commit();
        auto reloaded = Document::load(replicas[0].save());
        ASSERT_TRUE(reloaded);
        replicas[0] = std::move(reloaded->document);
        exchange_all(replicas);
        std::string expected = dump(replicas[0]);
        for (auto& doc : replicas) {
            EXPECT_EQ(doc.queued_changes(), 0u) << "seed " << seed;
            EXPECT_EQ(doc.heads(), replicas[0].heads()) << "seed " << seed;
            EXPECT_EQ(dump(doc), expected) << "seed " << seed;
        }
    }
}

// The container of `type` at `key`, made when the key holds none, as the
// application's schema helpers do.
ObjId ensure(Document& doc, ObjId parent, std::string const& key, ObjType type)
{
    if (auto value = doc.get(parent, key)) {
        if (auto const* ref = std::get_if<ObjRef>(&*value); ref && ref->type == type)
            return ref->id;
    }
    return doc.put_object(parent, key, type).value();
}

// Replicas that create containers at the same paths concurrently (two fresh
// replicas' root maps, two first messages of a channel) and write into them
// end with the same content, and no write is lost to the merge.
TEST(Convergence, ConcurrentlyCreatedContainersKeepEveryWrite)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::vector<Document> replicas;
        for (int i = 0; i < 3; ++i)
            replicas.emplace_back();
        std::vector<std::string> written;
        for (int step = 0; step < 120; ++step) {
            Document& doc = replicas[random() % replicas.size()];
            // A path of one to three map keys, ending in a list or a text.
            ObjId obj = ObjId::root();
            int depth = 1 + int(random() % 3);
            for (int level = 1; level < depth; ++level)
                obj = ensure(doc, obj, std::string(1, char('a' + random() % 2)), ObjType::Map);
            std::string key(1, char('x' + random() % 2));
            std::string marker = "<" + std::to_string(step) + ">";
            if (random() % 2) {
                ObjId list = ensure(doc, obj, key, ObjType::List);
                ASSERT_TRUE(doc.insert(list, random() % (doc.length(list) + 1), marker));
            } else {
                // At either end, so that no marker splits another.
                ObjId text = ensure(doc, obj, key + "t", ObjType::Text);
                ASSERT_TRUE(doc.splice_text(text, random() % 2 ? doc.length(text) : 0, 0, marker));
            }
            written.push_back(marker);
            if (random() % 2 == 0)
                doc.commit();
            if (random() % 8 == 0) {
                std::size_t a = random() % replicas.size();
                std::size_t b = random() % replicas.size();
                if (a != b)
                    deliver(replicas[a], replicas[b], random);
            }
            if (random() % 30 == 0)
                restart(replicas[random() % replicas.size()], seed);
        }
        exchange_all(replicas);
        std::string expected = dump(replicas[0]);
        for (auto& doc : replicas)
            EXPECT_EQ(dump(doc), expected) << "seed " << seed;
        // What the winning values show: a marker under a losing container
        // would be missing here.
        std::ostringstream shown;
        std::vector<Target> targets;
        collect(replicas[0], ObjId::root(), targets);
        for (Target const& target : targets) {
            if (target.type == ObjType::Text)
                shown << replicas[0].text(target.id);
            if (target.type == ObjType::List) {
                for (Value const& item : replicas[0].list_items(target.id))
                    shown << std::get<std::string>(item);
            }
        }
        for (auto const& marker : written)
            EXPECT_NE(shown.str().find(marker), std::string::npos) << "seed " << seed << " lost " << marker;
    }
}

} // namespace
} // namespace crdt
