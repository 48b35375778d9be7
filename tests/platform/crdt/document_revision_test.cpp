/*
 * Checks the number Document::revision() gives an object: it must change for a written object and
 * for what contains it, stay put elsewhere, and read zero for an object the document does not
 * hold. Chat builds a small nested document, and changed() compares two snapshots of its revisions
 * taken around an action. The last test drives two replicas with random edits from a fixed seed,
 * while a reader keeps its copy of a list current from list_changes() and walks the whole list
 * when that returns nothing.
 */
#include "src/platform/crdt/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

namespace crdt {
namespace {

// A channel list holding two messages, each a map with a text, beside a
// second top-level map: enough nesting to tell an object's own change from
// its ancestors' and its siblings'.
struct Chat {
    Document doc;
    // Keyed by name so that a failed comparison prints which objects moved. revisions() reads
    // every entry, so an object added here joins all the comparisons.
    std::map<std::string, ObjId> ids;

    Chat()
    {
        ObjId messages = doc.put_object(ObjId::root(), "messages", ObjType::Map).value();
        ObjId list = doc.put_object(messages, "c1", ObjType::List).value();
        ObjId message = doc.insert_object(list, 0, ObjType::Map).value();
        ObjId text = doc.put_object(message, "text", ObjType::Text).value();
        // Index 1 puts this behind the first message. The removal case below removes index 1 and
        // so takes out this element.
        ObjId sibling = doc.insert_object(list, 1, ObjType::Map).value();
        ObjId channels = doc.put_object(ObjId::root(), "channels", ObjType::Map).value();
        EXPECT_TRUE(doc.splice_text(text, 0, 0, "hello"));
        EXPECT_TRUE(doc.put(sibling, "id", std::string("m2")));
        // Leaves nothing pending, so a rollback in a test undoes that test's own writes and
        // "hello" stays.
        doc.commit();
        ids = { { "root", ObjId::root() }, { "messages", messages }, { "list", list }, { "message", message },
            { "text", text }, { "sibling", sibling }, { "channels", channels } };
    }

    // The document is a parameter because the same ids can also be read from a fork.
    std::map<std::string, std::uint64_t> revisions(Document const& of) const
    {
        std::map<std::string, std::uint64_t> out;
        for (auto const& [name, id] : ids)
            out[name] = of.revision(id);
        return out;
    }
};

// Walks the later snapshot and looks each name up in the earlier one, where at() throws if it is
// missing. Both maps must therefore come from the same set of ids.
std::set<std::string> changed(std::map<std::string, std::uint64_t> const& before,
    std::map<std::string, std::uint64_t> const& after)
{
    std::set<std::string> names;
    for (auto const& [name, revision] : after) {
        if (before.at(name) != revision)
            names.insert(name);
    }
    return names;
}

TEST(DocumentRevision, ChangesOnTheWrittenObjectAndItsAncestorsOnly)
{
    // From the written text up to the root. What is absent counts too: neither "sibling" nor
    // "channels" may move.
    std::set<std::string> const text_path { "text", "message", "list", "messages", "root" };
    struct Case {
        char const* name;
        // An ASSERT in one of these lambdas leaves only the lambda; the comparison in the loop
        // still runs.
        std::function<void(Chat&)> act;
        std::set<std::string> expected;
    };
    std::vector<Case> const cases {
        { "splice into a nested text",
            [](Chat& c) {
                ASSERT_TRUE(c.doc.splice_text(c.ids["text"], 5, 0, "!"));
                c.doc.commit();
            },
            text_path },
        { "pending write, before commit", [](Chat& c) { ASSERT_TRUE(c.doc.splice_text(c.ids["text"], 0, 1, "")); },
            text_path },
        { "put on the sibling message", [](Chat& c) { ASSERT_TRUE(c.doc.put(c.ids["sibling"], "edited", true)); },
            { "sibling", "list", "messages", "root" } },
        { "remove a list element", [](Chat& c) { ASSERT_TRUE(c.doc.remove(c.ids["list"], std::size_t(1))); },
            { "list", "messages", "root" } },
        { "put on another top-level map",
            [](Chat& c) { ASSERT_TRUE(c.doc.put(c.ids["channels"], "name", std::string("general"))); },
            { "channels", "root" } },
        { "rollback of a nested write",
            [](Chat& c) {
                ASSERT_TRUE(c.doc.splice_text(c.ids["text"], 0, 0, ">"));
                // Read while the write is pending. After the rollback the revision must be a third
                // value, neither this one nor the one before the write, or a reader that saw the
                // pending text would take its copy for current.
                auto during = c.doc.revision(c.ids["text"]);
                c.doc.rollback();
                EXPECT_EQ(c.doc.text(c.ids["text"]), "hello");
                EXPECT_NE(c.doc.revision(c.ids["text"]), during);
            },
            text_path },
        { "received change",
            [](Chat& c) {
                Document peer = c.doc.fork();
                ASSERT_TRUE(peer.splice_text(c.ids["text"], 0, 0, "oh "));
                peer.commit();
                // The receiver's heads mark what it already has, so the peer's one new change is
                // what must arrive.
                ASSERT_TRUE(c.doc.apply_changes(peer.changes_since(c.doc.heads())));
                EXPECT_EQ(c.doc.text(c.ids["text"]), "oh hello");
            },
            text_path },
        { "received change already applied", [](Chat& c) { ASSERT_TRUE(c.doc.apply_changes(c.doc.all_changes())); },
            {} },
        { "commit and reads",
            [](Chat& c) {
                // Chat's constructor has committed already, so this has nothing to record and must
                // not move a revision.
                c.doc.commit();
                (void)c.doc.text(c.ids["text"]);
                (void)c.doc.save();
            },
            {} },
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        // Built anew for each case, so no case sees the writes of another.
        Chat chat;
        auto before = chat.revisions(chat.doc);
        test.act(chat);
        auto after = chat.revisions(chat.doc);
        EXPECT_EQ(changed(before, after), test.expected);
        // Zero is kept for missing objects. This also holds for the sibling after its removal from
        // the list: the document still knows it, with its old revision.
        for (auto const& [name, revision] : after)
            EXPECT_NE(revision, 0u) << name;
    }
}

TEST(DocumentRevision, ForkKeepsValuesThenEachSideMovesOnItsOwn)
{
    Chat chat;
    Document fork = chat.doc.fork();
    auto original = chat.revisions(chat.doc);
    EXPECT_EQ(chat.revisions(fork), original);

    ASSERT_TRUE(fork.put(chat.ids["message"], "edited", true));
    ASSERT_TRUE(chat.doc.put(chat.ids["message"], "edited", false));
    // Same object, same starting revision, different states: the two
    // revisions must differ, since they come from one process-wide counter.
    EXPECT_NE(fork.revision(chat.ids["message"]), chat.doc.revision(chat.ids["message"]));
    EXPECT_NE(fork.revision(chat.ids["message"]), original.at("message"));
    // A write moves the objects above it, not those below: the text lies inside the written
    // message and keeps its value.
    EXPECT_EQ(fork.revision(chat.ids["text"]), original.at("text"));
}

TEST(DocumentRevision, MissingObjectsReadZeroAndNewDocumentsDiffer)
{
    Chat chat;
    EXPECT_EQ(chat.doc.revision(ObjId { 999, 0 }), 0u);
    // Both parts of an id count: the text's counter with another second number names no object.
    EXPECT_EQ(chat.doc.revision(ObjId { chat.ids["text"].counter, 77 }), 0u);

    // An object made and rolled back is gone again.
    ObjId made = chat.doc.put_object(chat.ids["channels"], "c9", ObjType::Map).value();
    // An object has a revision as soon as it is made, before any commit.
    EXPECT_NE(chat.doc.revision(made), 0u);
    chat.doc.rollback();
    EXPECT_EQ(chat.doc.revision(made), 0u);

    // Two empty documents hold the same root id: their revisions differ.
    Document a, b;
    EXPECT_NE(a.revision(ObjId::root()), b.revision(ObjId::root()));

    // A loaded document gives its objects revisions (its own actor table
    // numbers the ids differently, so they are looked up again).
    auto loaded = Document::load(chat.doc.save());
    ASSERT_TRUE(loaded);
    Document const& copy = loaded->document;
    auto messages = copy.get(ObjId::root(), "messages");
    ASSERT_TRUE(messages && std::holds_alternative<ObjRef>(*messages));
    EXPECT_NE(copy.revision(ObjId::root()), 0u);
    EXPECT_NE(copy.revision(std::get<ObjRef>(*messages).id), 0u);
}

// A reader that keeps one entry per list element and follows the list through
// list_changes() sees what a walk of the list sees, whatever happens to it:
// local and received edits inside elements, inserts, removals, rollbacks.
TEST(DocumentRevision, ListChangesTellAReaderWhatAWalkWould)
{
    std::mt19937 random(11);
    Document doc;
    // Made before the fork, so that both replicas edit one shared list and not a list each.
    ObjId list = doc.put_object(ObjId::root(), "l", ObjType::List).value();
    doc.commit();
    Document peer = doc.fork();
    ObjId peer_list = std::get<ObjRef>(*peer.get(ObjId::root(), "l")).id;

    struct Reader {
        // No live object reads zero, so the first follow() cannot take the early return.
        std::uint64_t revision = 0;
        std::map<ObjId, std::uint64_t> elements; // element -> its revision when read
        // How many of the follows needed a full walk. The ratio of the two is checked after the
        // loop.
        std::size_t walks = 0;
        std::size_t follows = 0;
    } reader;
    // The reference answer: each element that is an object, with its revision. Scalars have no id
    // to look up, so they are left out here and the reader does not track them either.
    auto walk = [&](Document const& d) {
        std::map<ObjId, std::uint64_t> out;
        for (auto const& item : d.list_items(list)) {
            if (auto const* ref = std::get_if<ObjRef>(&item))
                out[ref->id] = d.revision(ref->id);
        }
        return out;
    };
    auto follow = [&] {
        std::uint64_t now = doc.revision(list);
        // Comparing the list's own revision is enough, since a change inside an element moves it
        // too.
        if (now == reader.revision)
            return;
        ++reader.follows;
        auto changes = doc.list_changes(list, reader.revision);
        if (!changes) {
            reader.elements = walk(doc);
            ++reader.walks;
        } else {
            // Revisions are read from the document as it is now, so an element inserted and then
            // edited several times since the last follow gets its latest value at once.
            for (ObjId id : changes->inserted)
                reader.elements[id] = doc.revision(id);
            // A change inside an element removed earlier names an element
            // the reader no longer has.
            for (ObjId id : changes->changed) {
                if (auto known = reader.elements.find(id); known != reader.elements.end())
                    known->second = doc.revision(id);
            }
        }
        // Stored last, because list_changes() above needs the revision of the previous follow.
        reader.revision = now;
    };
    // One random edit. Draws 0 to 2 insert a map, 3 to 7 change an element, 8 removes one and 9
    // appends a scalar. An empty list gets an insert whatever the draw, which also keeps the
    // modulo by length from dividing by zero.
    auto edit = [&](Document& d, ObjId l) {
        std::size_t length = d.length(l);
        int what = int(random() % 10);
        if (what < 3 || length == 0) {
            ObjId element = d.insert_object(l, random() % 2 ? length : random() % (length + 1), ObjType::Map).value();
            ASSERT_TRUE(d.put(element, "id", std::int64_t(random() % 1000)));
        } else if (what < 8) {
            auto value = d.get(l, random() % length);
            auto const* ref = std::get_if<ObjRef>(&*value);
            // A scalar has nothing inside it to change, so this edit is dropped.
            if (!ref)
                return;
            ObjId element = ref->id;
            if (random() % 2) {
                ASSERT_TRUE(d.put(element, "k", std::int64_t(random() % 1000)));
            } else {
                // The insert lands in a list inside the element, so the change has to climb two
                // levels to reach the outer list.
                ObjId inner = d.put_object(element, "inner", ObjType::List).value();
                ASSERT_TRUE(d.insert(inner, 0, std::int64_t(1)));
            }
        } else if (what == 8) {
            ASSERT_TRUE(d.remove(l, random() % length));
        } else {
            ASSERT_TRUE(d.insert(l, length, std::int64_t(7)));
        }
    };
    for (int step = 0; step < 400; ++step) {
        if (random() % 4 == 0) {
            // Changes travel only this way. The peer never receives what doc writes, so its edits
            // are made without knowledge of them.
            edit(peer, peer_list);
            peer.commit();
            ASSERT_TRUE(doc.apply_changes(peer.changes_since(doc.heads())));
        } else {
            // One to three edits share a transaction, so a rollback may have to undo several at
            // once.
            int ops = 1 + int(random() % 3);
            for (int k = 0; k < ops; ++k)
                edit(doc, list);
            if (random() % 7 == 0)
                doc.rollback();
            else
                doc.commit();
        }
        // Reading on about one step in three lets commits, received changes and rollbacks pile up
        // between two follows.
        if (random() % 3 == 0) {
            follow();
            ASSERT_EQ(reader.elements, walk(doc)) << "step " << step;
        }
    }
    // Only removals, scalar inserts and rollbacks made the reader walk.
    EXPECT_LT(reader.walks * 3, reader.follows * 2);

    // Past what the document remembers, the reader is told to walk.
    std::uint64_t old = doc.revision(list);
    ObjId element = doc.insert_object(list, 0, ObjType::Map).value();
    // All these writes hit one key of one element in one transaction, yet they are enough to push
    // the old revision out of reach.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(doc.put(element, "k", std::int64_t(i)));
    doc.commit();
    EXPECT_FALSE(doc.list_changes(list, old));
}

} // namespace
} // namespace crdt
