// A full save holds the document's state, which a load takes as it is
// instead of replaying the history. These tests hold the loaded state to
// what replaying gives: the same content, and the same content again after
// any further change, including changes that reach objects and elements
// that no read shows any more.

#include "src/platform/crdt/document.h"

#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/file_format.h"
#include "tests/platform/crdt/dump.h"
#include "tests/platform/crdt/test_actors.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace crdt {
namespace {

using testing::actor;
using Bytes8 = std::vector<std::uint8_t>;

ObjId at(Document const& doc, ObjId parent, std::string_view key)
{
    auto value = doc.get(parent, key);
    EXPECT_TRUE(value && std::holds_alternative<ObjRef>(*value)) << key;
    return value && std::holds_alternative<ObjRef>(*value) ? std::get<ObjRef>(*value).id : ObjId {};
}

// Two replicas that diverged: `a` has everything, `b` lacks what `a` did
// after the fork. Between them the document holds every kind of thing a
// state keeps: a place object both made (an alias), an object removed from
// its key that `b` still writes into, concurrent values, counters, deleted
// list elements and text, scalars of every type.
struct Diverged {
    Document a { actor(1) };
    Document b { actor(2) };

    Diverged()
    {
        ObjId items = a.put_object(ObjId::root(), "items", ObjType::List).value();
        for (int i = 0; i < 4; ++i)
            (void)a.insert(items, std::size_t(i), std::int64_t(i));
        ObjId text = a.put_object(ObjId::root(), "text", ObjType::Text).value();
        (void)a.splice_text(text, 0, 0, "héllo wörld, 😀 again");
        ObjId gone = a.put_object(ObjId::root(), "gone", ObjType::Map).value();
        (void)a.put(gone, "x", std::int64_t(1));
        (void)a.put(ObjId::root(), "n", Counter { 10 });
        ObjId misc = a.put_object(ObjId::root(), "misc", ObjType::Map).value();
        (void)a.put(misc, "null", Null {});
        (void)a.put(misc, "bool", true);
        (void)a.put(misc, "uint", std::uint64_t(1) << 60);
        (void)a.put(misc, "double", 2.5);
        (void)a.put(misc, "long", std::string(100, 'l'));
        (void)a.put(misc, "bytes", Bytes { 0, 1, 255 });
        (void)a.put(misc, "when", Timestamp { 1700000000123 });
        a.commit("base", 100);
        b = std::move(Document::load(a.save())->document);
        b.set_actor_id(actor(2));

        // Concurrently: both make the same place, write the same key, bump
        // the counter; `a` deletes what `b` goes on using.
        ObjId room_a = a.put_object(ObjId::root(), "room", ObjType::Map).value();
        (void)a.put(room_a, "from_a", std::int64_t(1));
        (void)a.put(ObjId::root(), "title", std::string("a"));
        (void)a.increment(ObjId::root(), "n", 1);
        (void)a.remove(items, 1);
        (void)a.splice_text(text, 2, 5, "");
        (void)a.remove(ObjId::root(), "gone");
        a.commit("a", 200);

        ObjId room_b = b.put_object(ObjId::root(), "room", ObjType::Map).value();
        (void)b.put(room_b, "from_b", std::int64_t(2));
        (void)b.put(ObjId::root(), "title", std::string("b"));
        (void)b.increment(ObjId::root(), "n", 5);
        (void)b.put(at(b, ObjId::root(), "gone"), "y", std::int64_t(2));
        b.commit("b", 201);
        EXPECT_TRUE(a.merge(b));
    }
};

// The document a replay of every change gives.
Document replayed(Document const& doc)
{
    Document copy(actor(9));
    EXPECT_TRUE(copy.apply_changes(doc.all_changes()));
    return copy;
}

Document load_state(Bytes8 const& bytes, Document const& from)
{
    auto loaded = Document::load(bytes);
    EXPECT_TRUE(loaded);
    if (!loaded)
        return Document();
    EXPECT_EQ(loaded->replayed_changes, from.queued_changes()) << "the state was not used";
    return std::move(loaded->document);
}

TEST(Snapshot, ALoadedStateReadsAsTheHistoryReplayed)
{
    Diverged d;
    Document reference = replayed(d.a);
    std::string expected = dump(reference);
    ASSERT_EQ(dump(d.a), expected);
    // What the fixture is about: the values that concurrency leaves.
    ASSERT_EQ(d.a.get_all(ObjId::root(), "title").size(), 2u);
    ASSERT_EQ(d.a.get(ObjId::root(), "n"), Value(Counter { 16 }));

    Bytes8 saved = d.a.save();
    Document loaded = load_state(saved, d.a);
    EXPECT_EQ(dump(loaded), expected);
    EXPECT_EQ(loaded.heads(), d.a.heads());
    EXPECT_EQ(loaded.all_changes(), d.a.all_changes());
    for (ChangeHash const& head : d.a.heads()) {
        auto info = loaded.change_info(head);
        ASSERT_TRUE(info);
        auto original = d.a.change_info(head);
        EXPECT_EQ(info->actor, original->actor);
        EXPECT_EQ(info->seq, original->seq);
        EXPECT_EQ(info->start_op, original->start_op);
        EXPECT_EQ(info->time, original->time);
        EXPECT_EQ(info->message, original->message);
        EXPECT_EQ(info->deps, original->deps);
    }
    EXPECT_EQ(loaded.save(), saved) << "a loaded document saves the same bytes";
    // Every object reads with a revision of its own.
    EXPECT_NE(loaded.revision(ObjId::root()), 0u);
}

// After a load, every change a replica makes (or receives) lands exactly as
// it does on a replica that replayed the whole history: the loaded state
// must keep what no read shows (the removed map `b` still writes into, the
// deleted list element and text `b` still refers to, the ids that name an
// object made twice at one place).
TEST(Snapshot, ChangesAfterALoadApplyAsAfterAReplay)
{
    struct Case {
        char const* name;
        // Edits on `b`, which lacks `a`'s last change.
        std::function<void(Document& b)> remote;
        // Edits on the document itself after the load (same actor and time
        // on both sides, so that they make the same change).
        std::function<void(Document& doc)> local;
    };
    Case const cases[] = {
        { "writes into a map no key shows",
            [](Document& b) { (void)b.put(at(b, ObjId::root(), "gone"), "late", std::int64_t(3)); }, nullptr },
        { "inserts after a deleted list element",
            [](Document& b) {
                ObjId items = at(b, ObjId::root(), "items");
                (void)b.insert(items, 2, std::int64_t(99));
                (void)b.put(items, 1, std::int64_t(42));
            },
            nullptr },
        { "edits text around deleted characters",
            [](Document& b) { (void)b.splice_text(at(b, ObjId::root(), "text"), 3, 4, "ABC"); }, nullptr },
        { "makes again the object a key no longer shows", nullptr,
            [](Document& doc) {
                ObjId gone = doc.put_object(ObjId::root(), "gone", ObjType::Map).value();
                (void)doc.put(gone, "back", true);
            } },
        { "makes a place object on both sides",
            [](Document& b) {
                ObjId late = b.put_object(ObjId::root(), "late", ObjType::List).value();
                (void)b.insert(late, 0, std::string("from b"));
            },
            [](Document& doc) {
                ObjId late = doc.put_object(ObjId::root(), "late", ObjType::List).value();
                (void)doc.insert(late, 0, std::string("local"));
                ObjId room = doc.put_object(ObjId::root(), "room", ObjType::Map).value();
                (void)doc.put(room, "local", std::int64_t(7));
            } },
        { "counts and overwrites concurrently",
            [](Document& b) {
                (void)b.increment(ObjId::root(), "n", 100);
                (void)b.put(ObjId::root(), "title", std::string("b again"));
            },
            [](Document& doc) {
                (void)doc.increment(ObjId::root(), "n", -3);
                (void)doc.remove(at(doc, ObjId::root(), "misc"), "long");
            } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Diverged d;
        Document loaded = load_state(d.a.save(), d.a);
        Document reference = replayed(d.a);
        if (c.remote) {
            c.remote(d.b);
            d.b.commit("later", 300);
            auto changes = d.b.all_changes();
            ASSERT_TRUE(loaded.apply_changes(changes));
            ASSERT_TRUE(reference.apply_changes(changes));
        }
        if (c.local) {
            for (Document* doc : { &loaded, &reference }) {
                doc->set_actor_id(actor(3));
                c.local(*doc);
                doc->commit("local", 400);
            }
        }
        EXPECT_EQ(dump(loaded), dump(reference));
        EXPECT_EQ(loaded.heads(), reference.heads());
        EXPECT_EQ(loaded.queued_changes(), 0u);
        for (ChangeHash const& head : reference.heads()) {
            auto info = loaded.change_info(head);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->deps, reference.change_info(head)->deps);
        }

        // And what the loaded document sends brings `b` to the same state.
        ASSERT_TRUE(d.b.apply_changes(loaded.changes_since(d.b.heads())));
        EXPECT_EQ(dump(d.b), dump(loaded));
        EXPECT_EQ(d.b.heads(), loaded.heads());

        // A save after those changes (its own new History chunk) loads too.
        Document again = load_state(loaded.save(), loaded);
        EXPECT_EQ(dump(again), dump(loaded));
    }
}

TEST(Snapshot, ALoadedDocumentForksMergesAndSyncs)
{
    Diverged d;
    {
        // A fork of a document just loaded (whose history's metadata is
        // still in the saved chunks) outlives it and still reads it.
        std::optional<Document> original(load_state(d.a.save(), d.a));
        Document early = original->fork();
        original.reset();
        (void)early.put(ObjId::root(), "early", true);
        early.commit("early", 500);
        auto info = early.change_info(d.a.heads().front());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->deps, d.a.change_info(d.a.heads().front())->deps);
        Document peer = replayed(d.a);
        ASSERT_TRUE(peer.apply_changes(early.changes_since(peer.heads())));
        EXPECT_EQ(dump(peer), dump(early));
    }
    Document loaded = load_state(d.a.save(), d.a);
    Document fork = loaded.fork();
    (void)fork.put(ObjId::root(), "forked", std::int64_t(1));
    (void)loaded.put(ObjId::root(), "kept", std::int64_t(2));
    ASSERT_TRUE(loaded.merge(fork));
    ASSERT_TRUE(fork.merge(loaded));
    EXPECT_EQ(dump(fork), dump(loaded));
    EXPECT_EQ(fork.heads(), loaded.heads());

    // A replica with nothing gets everything, from the compressed history.
    Document fresh(actor(7));
    ASSERT_TRUE(fresh.apply_changes(loaded.changes_since({})));
    EXPECT_EQ(dump(fresh), dump(loaded));
    ASSERT_TRUE(fresh.merge(loaded));
    EXPECT_EQ(fresh.heads(), loaded.heads());
}

// A state too large for one section of the State chunk.
TEST(Snapshot, ALargeStateLoadsWithoutReplaying)
{
    Document doc(actor(1));
    ObjId list = doc.put_object(ObjId::root(), "messages", ObjType::List).value();
    for (int i = 0; i < 3000; ++i) {
        ObjId message = doc.insert_object(list, std::size_t(i), ObjType::Map).value();
        (void)doc.put(message, "id", "m_" + std::to_string(i));
        ObjId text = doc.put_object(message, "text", ObjType::Text).value();
        (void)doc.splice_text(text, 0, 0, std::string(400, char('a' + i % 26)));
        if (i % 100 == 99)
            doc.commit();
    }
    doc.commit();
    Bytes8 saved = doc.save();
    Document loaded = load_state(saved, doc);
    EXPECT_EQ(dump(loaded), dump(doc));
    EXPECT_EQ(loaded.save(), saved);
}

struct ChunkAt {
    std::size_t offset = 0;
    std::size_t size = 0;
    ChunkKind kind = ChunkKind::Changes;
};

std::vector<ChunkAt> chunks_of(Bytes8 const& bytes)
{
    std::vector<ChunkAt> chunks;
    for (std::size_t offset = 0; offset < bytes.size();) {
        std::size_t size = claimed_chunk_size(std::span(bytes).subspan(offset)).value();
        chunks.push_back({ offset, size, ChunkKind(bytes[offset + 5]) });
        offset += size;
    }
    return chunks;
}

// The state is only a faster way to what the history gives: when it cannot
// be used, the history replays and nothing is lost.
TEST(Snapshot, AStateThatCannotBeUsedFallsBackToTheHistory)
{
    Diverged d;
    Bytes8 const saved = d.a.save();
    auto const chunks = chunks_of(saved);
    ASSERT_EQ(chunks.back().kind, ChunkKind::State);
    ChunkAt const state = chunks.back();
    std::string const expected = dump(d.a);

    // A change appended after the save, as the store appends frames.
    Document later = std::move(Document::load(saved)->document);
    (void)later.put(ObjId::root(), "later", std::int64_t(1));
    Bytes8 const appended = later.save_incremental();

    Diverged other;
    (void)other.a.put(ObjId::root(), "other", std::int64_t(1));
    Bytes8 const other_saved = other.a.save();
    ChunkAt const other_state = chunks_of(other_saved).back();

    struct Case {
        char const* name;
        std::function<Bytes8()> bytes;
        std::vector<SkippedRegion> skipped;
        bool truncated;
    };
    Case const cases[] = {
        { "a damaged state before a good chunk",
            [&] {
                Bytes8 bytes = saved;
                bytes[state.offset + state.size / 2] ^= 0x04;
                bytes.insert(bytes.end(), appended.begin(), appended.end());
                return bytes;
            },
            { { state.offset, state.size } }, false },
        { "a state cut short at the end", [&] { return Bytes8(saved.begin(), saved.end() - 3); }, {}, true },
        { "the state of another history",
            [&] {
                Bytes8 bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(state.offset));
                bytes.insert(bytes.end(), other_saved.begin() + static_cast<std::ptrdiff_t>(other_state.offset),
                    other_saved.begin() + static_cast<std::ptrdiff_t>(other_state.offset + other_state.size));
                bytes.insert(bytes.end(), appended.begin(), appended.end());
                return bytes;
            },
            {}, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes8 bytes = c.bytes();
        auto loaded = Document::load(bytes);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->skipped, c.skipped);
        EXPECT_EQ(loaded->truncated_tail, c.truncated);
        EXPECT_GE(loaded->replayed_changes, d.a.all_changes().size()) << "the history did not replay";
        Document& doc = loaded->document;
        if (c.truncated) {
            EXPECT_EQ(loaded->valid_bytes, state.offset);
            EXPECT_EQ(dump(doc), expected);
        } else {
            EXPECT_EQ(doc.get(ObjId::root(), "later"), Value(std::int64_t(1)));
            ASSERT_TRUE(doc.apply_changes(d.a.all_changes()));
            EXPECT_EQ(doc.heads(), later.heads());
            EXPECT_EQ(dump(doc), dump(later));
        }
        // Saved anew, the document has a state again.
        Document again = load_state(doc.save(), doc);
        EXPECT_EQ(dump(again), dump(doc));
    }
}

// Files of earlier versions hold the history as one Snapshot chunk: it
// replays, and the next save writes the new form.
TEST(Snapshot, AnEarlierFullSaveReplaysAndSavesInTheNewForm)
{
    Diverged d;
    auto changes = d.a.all_changes();
    std::vector<std::span<std::uint8_t const>> views(changes.begin(), changes.end());
    Bytes8 old_form = encode_chunk(ChunkKind::Snapshot, views);
    auto loaded = Document::load(old_form);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->replayed_changes, changes.size());
    EXPECT_EQ(dump(loaded->document), dump(d.a));
    Bytes8 saved = loaded->document.save();
    EXPECT_EQ(chunks_of(saved).front().kind, ChunkKind::History);
    Document again = load_state(saved, loaded->document);
    EXPECT_EQ(dump(again), dump(d.a));
    EXPECT_EQ(again.heads(), d.a.heads());
}

// A state that checks out but says nonsense (a writer's bug, or a crafted
// file) is refused, never trusted into a crash: the history replays.
TEST(Snapshot, AMalformedStateWithAGoodChecksumIsNotUsed)
{
    Diverged d;
    Bytes8 const saved = d.a.save();
    ChunkAt const state = chunks_of(saved).back();
    auto frame_start = state.offset + chunk_header_size;
    for (std::size_t at = 0; at < 200; ++at) {
        // Rewrite the state's first section with one byte changed.
        Bytes8 bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(state.offset));
        ByteReader in(std::span<std::uint8_t const>(saved).subspan(frame_start, state.size - chunk_header_size));
        std::uint64_t plain_size = in.varint();
        std::uint64_t packed = in.varint();
        std::vector<std::uint8_t> plain;
        ASSERT_TRUE(decompress_frame(in.raw(packed), plain_size, plain));
        ASSERT_TRUE(in.at_end()) << "a state this small is one section";
        if (at >= plain.size())
            break;
        plain[at] ^= 0x5a;
        std::vector<std::uint8_t> chunk(chunk_header_size);
        ByteWriter sizes;
        std::vector<std::uint8_t> frame;
        std::span<std::uint8_t const> piece = plain;
        compress_frame(std::span(&piece, 1), frame);
        sizes.varint(plain.size());
        sizes.varint(frame.size());
        chunk.insert(chunk.end(), sizes.bytes().begin(), sizes.bytes().end());
        chunk.insert(chunk.end(), frame.begin(), frame.end());
        finish_chunk(chunk, ChunkKind::State, plain.size());
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());

        auto loaded = Document::load(bytes);
        ASSERT_TRUE(loaded) << at;
        // Either the change is harmless to the content or the state was
        // refused and the history replayed; both read as the original.
        EXPECT_EQ(loaded->document.heads(), d.a.heads()) << at;
        if (loaded->replayed_changes > 0) {
            EXPECT_EQ(dump(loaded->document), dump(d.a)) << at;
        }
    }
}

} // namespace
} // namespace crdt
