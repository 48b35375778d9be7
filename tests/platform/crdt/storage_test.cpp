/*
 * Holds saving and loading to two promises: a sound file gives back the same values, history and
 * heads, and a damaged one gives back what its good chunks hold. The tests build documents in
 * memory, save them, alter the bytes at known offsets and load them again, then compare
 * `valid_bytes`, `truncated_tail` and `skipped` with those offsets. Damage with a good chunk after
 * it is a skipped region, while damage with none after it is a torn tail. Changes whose
 * dependencies were lost wait in a queue until another replica supplies them.
 */
#include "src/platform/crdt/document.h"

#include "src/platform/crdt/change.h"
#include "src/platform/crdt/file_format.h"

#include <gtest/gtest.h>

namespace crdt {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Fills the whole id with the tag, so different tags give different actors.
ActorId actor(std::uint8_t tag)
{
    ActorId id {};
    id.fill(tag);
    return id;
}

// A document with maps, a list, a text with deletions, a conflict and history.
Document sample()
{
    Document a(actor(1));
    ObjId messages = a.put_object(ObjId::root(), "messages", ObjType::List).value();
    for (int i = 0; i < 20; ++i) {
        ObjId message = a.insert_object(messages, std::size_t(i), ObjType::Map).value();
        (void)a.put(message, "id", "m_" + std::to_string(i));
        // The second splice deletes four characters at 3, so "message number 0" reads "mes number
        // 0" and the text has deletions to save.
        ObjId text = a.put_object(message, "text", ObjType::Text).value();
        (void)a.splice_text(text, 0, 0, "message number " + std::to_string(i));
        (void)a.splice_text(text, 3, 4, "");
        // One commit per message gives twenty changes, with times 1000 to 1019.
        a.commit("message", 1000 + i);
    }
    // Forks before either side sets the title, so neither write knows of the other and the merge
    // keeps both values.
    Document b = a.fork();
    (void)a.put(ObjId::root(), "title", std::string("a"));
    (void)b.put(ObjId::root(), "title", std::string("b"));
    (void)a.merge(b);
    return a;
}

// Compares the history first and then what reads give. Both documents must have the list
// "messages" at the root, with an "id" and a "text" in each of its maps, as `sample` makes them.
void expect_same(Document& a, Document& b)
{
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_EQ(a.all_changes(), b.all_changes());
    // `get_all` rather than `get`, so that both sides of the title conflict must survive, and in
    // the same order.
    EXPECT_EQ(a.get_all(ObjId::root(), "title"), b.get_all(ObjId::root(), "title"));
    auto list_a = std::get<ObjRef>(*a.get(ObjId::root(), "messages")).id;
    auto list_b = std::get<ObjRef>(*b.get(ObjId::root(), "messages")).id;
    // A fatal check, because the loop below indexes both lists by the length of the first.
    ASSERT_EQ(a.length(list_a), b.length(list_b));
    for (std::size_t i = 0; i < a.length(list_a); ++i) {
        auto ma = std::get<ObjRef>(*a.get(list_a, i)).id;
        auto mb = std::get<ObjRef>(*b.get(list_b, i)).id;
        EXPECT_EQ(a.get(ma, "id"), b.get(mb, "id"));
        EXPECT_EQ(a.text(std::get<ObjRef>(*a.get(ma, "text")).id), b.text(std::get<ObjRef>(*b.get(mb, "text")).id));
    }
}

TEST(Storage, SaveLoadRoundTripKeepsValuesHistoryAndHeads)
{
    Document doc = sample();
    Bytes8 saved = doc.save();
    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->truncated_tail);
    EXPECT_EQ(loaded->valid_bytes, saved.size());
    // A load does not take over the saved document's actor, so two copies edited apart do not both
    // write as one actor.
    EXPECT_NE(loaded->document.actor_id(), doc.actor_id());
    expect_same(doc, loaded->document);
    auto info = loaded->document.change_info(doc.all_changes().size() ? doc.heads().front() : ChangeHash {});
    ASSERT_TRUE(info);
    // What was just loaded counts as saved already, so there is nothing to append.
    EXPECT_EQ(loaded->document.save_incremental(), Bytes8 {});
    // A loaded document edits on and saves identically.
    EXPECT_EQ(loaded->document.save(), saved);
}

TEST(Storage, IncrementalChunksAppendToTheFile)
{
    Document doc = sample();
    Bytes8 file = doc.save();
    // The full save took everything in; from here on each chunk holds just the edits made since
    // the last save.
    EXPECT_EQ(doc.save_incremental(), Bytes8 {});
    for (int i = 0; i < 3; ++i) {
        (void)doc.put(ObjId::root(), "step", std::int64_t(i));
        // The put is not committed by hand, so the incremental save has to take in the pending
        // edit, or the chunk would be empty.
        Bytes8 chunk = doc.save_incremental();
        ASSERT_FALSE(chunk.empty());
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    auto loaded = Document::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->truncated_tail);
    EXPECT_EQ(loaded->valid_bytes, file.size());
    EXPECT_EQ(loaded->document.get(ObjId::root(), "step"), Value(std::int64_t(2)));
    expect_same(doc, loaded->document);
}

TEST(Storage, ATornLastChunkLoadsEverythingBeforeIt)
{
    Document doc = sample();
    Bytes8 file = doc.save();
    std::size_t good = file.size();
    (void)doc.put(ObjId::root(), "late", std::int64_t(1));
    Bytes8 chunk = doc.save_incremental();
    // Starts at 1 and stops one short of the full size: with nothing appended, or with the whole
    // chunk, the file would not be torn.
    for (std::size_t cut = 1; cut < chunk.size(); ++cut) {
        Bytes8 torn = file;
        torn.insert(torn.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(cut));
        auto loaded = Document::load(torn);
        ASSERT_TRUE(loaded) << cut;
        EXPECT_TRUE(loaded->truncated_tail);
        // The valid length does not move with the cut: it stays at the end of the last whole
        // chunk.
        EXPECT_EQ(loaded->valid_bytes, good);
        EXPECT_EQ(loaded->document.get(ObjId::root(), "late"), std::nullopt);
        EXPECT_EQ(loaded->document.get(ObjId::root(), "title"), doc.get(ObjId::root(), "title"));
    }
    // Garbage after the good chunks is a damaged tail too.
    Bytes8 noisy = file;
    // Unlike the cuts above, these bytes are not the beginning of a real chunk.
    noisy.insert(noisy.end(), { 0, 0, 0, 0, 0 });
    auto loaded = Document::load(noisy);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->truncated_tail);
}

// A file written by an earlier version of the engine, which compressed each
// chunk in one piece: a snapshot chunk, then an appended changes chunk. Files
// on disk outlive the code that wrote them; this one must keep loading.
TEST(Storage, AFileFromAnEarlierVersionStillLoads)
{
    // Leave these bytes as they are. Writing them anew with the current `save` would test today's
    // form and no longer the old one.
    Bytes8 const file { 0x85, 0x56, 0x44, 0x43, 0x01, 0x01, 0x6d, 0x00, 0x00, 0x00, 0x6f, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0xcc, 0xdc, 0xa5, 0x52, 0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x6f, 0x25, 0x03, 0x00, 0x02, 0x06, 0x17,
        0x21, 0x90, 0x29, 0xe9, 0x9f, 0x39, 0x69, 0x9f, 0xa4, 0xdd, 0x69, 0x47, 0xa4, 0x1a, 0x69, 0x34, 0xd0, 0x0f,
        0xdb, 0xff, 0x21, 0x22, 0x77, 0x77, 0xa7, 0x77, 0xf5, 0x5e, 0xd5, 0x2c, 0x69, 0x70, 0xcb, 0x14, 0x4b, 0x73,
        0x8f, 0x48, 0x51, 0x78, 0x5a, 0x73, 0x44, 0x8c, 0xe0, 0x13, 0x01, 0x7f, 0x0b, 0xf6, 0x92, 0xb1, 0x89, 0x72,
        0xb2, 0x44, 0xd3, 0xd2, 0xf8, 0x5a, 0x96, 0x01, 0x4a, 0x6a, 0xf7, 0x30, 0x0f, 0x5a, 0x6a, 0xfc, 0xef, 0xa0,
        0x27, 0x43, 0xac, 0x4c, 0xe6, 0x28, 0x57, 0xfd, 0x4b, 0xd7, 0x1c, 0x52, 0x20, 0xd2, 0x80, 0x30, 0x5a, 0x40,
        0x9d, 0x06, 0x01, 0x00, 0x1d, 0x20, 0x02, 0x85, 0x56, 0x44, 0x43, 0x01, 0x02, 0x59, 0x00, 0x00, 0x00, 0x58,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x87, 0xbe, 0x5a, 0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x58, 0x85,
        0x02, 0x00, 0x94, 0x04, 0x01, 0x56, 0x01, 0x07, 0x02, 0x11, 0xc8, 0xc5, 0x9f, 0xd5, 0x0c, 0x06, 0x73, 0x65,
        0x63, 0x6f, 0x6e, 0x64, 0x01, 0xd4, 0xb7, 0x72, 0x39, 0x9f, 0xc6, 0xd0, 0xe8, 0x62, 0x5d, 0x3f, 0x18, 0xe3,
        0xad, 0x3d, 0x96, 0x9f, 0x8f, 0xfb, 0xc8, 0xe3, 0x26, 0x73, 0x16, 0x9f, 0x18, 0xe6, 0x46, 0x09, 0xe3, 0x3d,
        0x35, 0x00, 0x02, 0x03, 0x02, 0x00, 0x05, 0x6c, 0x69, 0x6b, 0x65, 0x73, 0x01, 0x04, 0x00, 0x06, 0x16, 0x05,
        0x00, 0x0a, 0x00, 0x01, 0x2c, 0x01, 0x00, 0x1d, 0x20, 0x02 };
    auto loaded = Document::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->truncated_tail);
    EXPECT_EQ(loaded->valid_bytes, file.size());
    Document const& doc = loaded->document;
    EXPECT_EQ(doc.all_changes().size(), 2u);
    auto list = doc.get(ObjId::root(), "messages");
    // Checked before the `std::get` below, which throws on another type; the same goes for the
    // message and its text.
    ASSERT_TRUE(list && std::holds_alternative<ObjRef>(*list));
    auto message = doc.get(std::get<ObjRef>(*list).id, std::size_t(0));
    ASSERT_TRUE(message && std::holds_alternative<ObjRef>(*message));
    ObjId id = std::get<ObjRef>(*message).id;
    EXPECT_EQ(doc.get(id, "author"), Value(std::string("u_ada")));
    EXPECT_EQ(doc.get(id, "likes"), Value(Counter { 5 }));
    auto text = doc.get(id, "text");
    ASSERT_TRUE(text && std::holds_alternative<ObjRef>(*text));
    EXPECT_EQ(doc.text(std::get<ObjRef>(*text).id), "héllo, wörld");
    // `at(0)` throws when there are no heads, where indexing would be undefined.
    auto info = doc.change_info(doc.heads().at(0));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->message, "second");
    EXPECT_EQ(info->time, 1700000100);
}

// Large chunks are checked with a CRC-32C, which the processor may compute:
// every way of computing it must give the standard answer.
TEST(Storage, ChunkChecksumsAreTheStandardCrc32c)
{
    // The digits 1 to 9 are the customary check input for CRCs.
    std::string_view const check = "123456789";
    EXPECT_EQ(crc32c(std::span(reinterpret_cast<std::uint8_t const*>(check.data()), check.size())), 0xE3069283u);
    EXPECT_EQ(crc32c({}), 0u);
    // Long and oddly sized, against the bit-by-bit definition.
    Bytes8 bytes(100003);
    // A small generator with fixed constants, whose unsigned arithmetic wraps by definition, so
    // the bytes are the same on every platform.
    std::uint32_t seed = 7;
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    // Sizes 7, 8 and 9 lie around one eight-byte word, where a routine that works in words has to
    // change over to single bytes; the last size is odd and large enough for many words.
    for (std::size_t size : { std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9), bytes.size() }) {
        // The register starts as all ones and is inverted at the end, which for no input gives 0,
        // as expected above. Bits go in lowest first, so the polynomial is in its reversed form
        // and is applied when the bit shifted out is 1.
        std::uint32_t crc = ~0u;
        for (std::size_t i = 0; i < size; ++i) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
        EXPECT_EQ(crc32c(std::span(bytes).first(size)), ~crc) << size;
    }
}

TEST(Storage, BadFilesGiveErrors)
{
    Bytes8 file = sample().save();
    // Asks for the error straight away, so it is meant for input that must not load.
    auto error_of = [](Bytes8 const& bytes) { return Document::load(bytes).error(); };

    EXPECT_EQ(error_of({}), LoadError::Empty);
    EXPECT_EQ(error_of({ '{', '}' }), LoadError::BadMagic);
    Bytes8 version = file;
    // Byte 4 is the version. The load has to name that as the reason, not a bad checksum.
    version[4] = 99;
    EXPECT_EQ(error_of(version), LoadError::UnsupportedVersion);
    // Damage to the history, the save's first chunk, leaves nothing to load
    // (the state after it is of no use without it).
    std::size_t history = claimed_chunk_size(file).value();
    // Makes sure something follows the history, so that the flip below leaves a later chunk intact
    // and the load still fails.
    ASSERT_LT(history, file.size());
    Bytes8 flipped = file;
    flipped[history / 2] ^= 1;
    EXPECT_EQ(error_of(flipped), LoadError::BadChecksum);
    // A cut after ten bytes and a history that lacks just its last byte are the same error.
    // Neither is reported as a torn tail, since no whole chunk comes before the tear.
    EXPECT_EQ(error_of(Bytes8(file.begin(), file.begin() + 10)), LoadError::Corrupt);
    EXPECT_EQ(error_of(Bytes8(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(history) - 1)),
        LoadError::Corrupt);
    EXPECT_STREQ(describe(LoadError::BadMagic), "not a document file");
}

TEST(Storage, AChunkWhoseChangesDoNotApplyIsDroppedWhole)
{
    Document doc = sample();
    Bytes8 file = doc.save();
    std::size_t good = file.size();

    // A well-formed change whose first op applies and whose second names an
    // object that does not exist, in a chunk with a valid checksum.
    ActorTable table;
    // Op ids name their actor by its index in this table, so the author has to be interned before
    // the ops are built.
    std::uint32_t author = table.intern(actor(7));
    // The deps are the document's present heads, so the change is ready to apply: it is refused
    // for what it contains, not queued for something missing.
    ChangeHeader header { actor(7), 1, 1000, 0, {}, doc.heads() };
    Op first;
    // A default id stands for the root, where "half" would show if the first op were kept.
    first.obj = OpId {};
    first.key = "half";
    first.value = std::int64_t(1);
    Op second = first;
    second.obj = OpId { 999, author };
    std::vector<Op> ops { first, second };
    Bytes8 change = encode_change(header, ops, table, author);
    std::vector<std::span<std::uint8_t const>> changes { change };
    Bytes8 chunk = encode_chunk(ChunkKind::Changes, changes);
    file.insert(file.end(), chunk.begin(), chunk.end());

    auto loaded = Document::load(file);
    ASSERT_TRUE(loaded);
    // Nothing good follows, so the refused chunk is treated as a torn tail although its checksum
    // holds.
    EXPECT_TRUE(loaded->truncated_tail);
    EXPECT_EQ(loaded->valid_bytes, good);
    // The first op was valid by itself; its absence shows that the change is taken whole or not at
    // all.
    EXPECT_EQ(loaded->document.get(ObjId::root(), "half"), std::nullopt);
    EXPECT_EQ(loaded->document.heads(), doc.heads());

    // Followed by a good chunk it is passed over, and the good chunk loads.
    std::size_t refused_size = file.size() - good;
    (void)doc.put(ObjId::root(), "later", std::int64_t(2));
    // `doc` never met the refused change, so this chunk does not depend on it.
    Bytes8 later = doc.save_incremental();
    file.insert(file.end(), later.begin(), later.end());
    loaded = Document::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->truncated_tail);
    // The region covers exactly the refused chunk, from the end of the save to the start of the
    // good one.
    EXPECT_EQ(loaded->skipped, (std::vector<SkippedRegion> { { good, refused_size } }));
    EXPECT_EQ(loaded->document.get(ObjId::root(), "half"), std::nullopt);
    EXPECT_EQ(loaded->document.get(ObjId::root(), "later"), Value(std::int64_t(2)));
    EXPECT_EQ(loaded->document.heads(), doc.heads());

    // The same change received from a peer is refused without a trace.
    Document peer = std::move(Document::load(doc.save())->document);
    EXPECT_EQ(peer.apply_changes(std::vector<Bytes8> { change }).error(), Error::InvalidChange);
    EXPECT_EQ(peer.get(ObjId::root(), "half"), std::nullopt);
    EXPECT_EQ(peer.heads(), doc.heads());
}

// A file as the store leaves it between compactions: a save, then one
// appended chunk per message. Two writers take turns: `b` never sees `a`'s
// messages while `a` merges each of `b`'s before appending it, so a message of
// `b` depends on `b`'s earlier ones only and one of `a` on everything before.
struct AppendedFile {
    Document a { actor(1) };
    Bytes8 bytes;
    // Offset and size of chunk k: the save, then message k - 1.
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    // An odd count makes the last message, 14, one of `a`, so it depends on all the others.
    static constexpr int message_count = 15;

    AppendedFile()
    {
        (void)a.put(ObjId::root(), "title", std::string("chat"));
        // Saved before the fork, so the messages of both writers build on what chunk 0 holds.
        append(a.save());
        Document b = a.fork();
        for (int i = 0; i < message_count; ++i) {
            Document& writer = i % 2 == 0 ? a : b;
            (void)writer.put(ObjId::root(), key(i), std::int64_t(i));
            writer.commit({}, 1000 + i);
            if (&writer == &b)
                (void)a.merge(b);
            // Always saved from `a`, which has merged the message by now if `b` wrote it. Each
            // pass therefore appends one chunk with one new change, and chunk k holds message k -
            // 1.
            append(a.save_incremental());
        }
    }

    static std::string key(int i) { return "m" + std::to_string(i); }

    // Whether message i still loads when chunk `lost` is gone.
    static bool survives(int i, std::size_t lost)
    {
        if (lost == 0)
            return false; // everything builds on the save
        int lost_message = int(lost) - 1;
        bool lost_is_a = lost_message % 2 == 0;
        // What came before the lost message does not need it. Of what came after, just `b`'s
        // messages can load, and those only if the lost one was `a`'s. Losing chunk 5 (message 4,
        // by `a`) keeps 0 to 3 and 5, 7, 9, 11, 13; losing chunk 8 (message 7, by `b`) keeps 0 to
        // 6 alone.
        return i < lost_message || (lost_is_a && i % 2 == 1);
    }

private:
    void append(Bytes8 const& chunk)
    {
        // The offset has to be taken before the bytes are added, or it would point at the chunk's
        // end.
        chunks.emplace_back(bytes.size(), chunk.size());
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
};

TEST(Storage, ADamagedChunkBeforeGoodOnesIsSkippedAndTheGoodOnesLoad)
{
    AppendedFile const file;
    struct Case {
        char const* name;
        std::size_t chunk;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*damage)(std::span<std::uint8_t> chunk);
    };
    // Chunks 5 and 7 are messages of `a`, 8 and 10 of `b`, so both patterns of `survives` occur,
    // and losing chunk 0 leaves every message waiting. With the size field or the magic damaged,
    // the loader cannot rely on the chunk's own header to find the next one.
    Case const cases[] = {
        { "a payload byte", 8, [](auto chunk) { chunk[chunk.size() / 2 + 11] ^= 0x10; } },
        { "the size field", 7, [](auto chunk) { chunk[6] ^= 0x01; } },
        { "the magic", 5, [](auto chunk) { chunk[0] ^= 0x01; } },
        { "every byte, zeroed", 10, [](auto chunk) { std::fill(chunk.begin(), chunk.end(), 0); } },
        { "the save itself", 0, [](auto chunk) { chunk[chunk.size() / 2] ^= 0x01; } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes8 bytes = file.bytes;
        auto [offset, size] = file.chunks[c.chunk];
        // The span covers this one chunk, so its neighbours stay intact and the indexes in the
        // cases count from its first byte.
        c.damage(std::span(bytes).subspan(offset, size));

        auto loaded = Document::load(bytes);
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->truncated_tail);
        // The good chunks run to the end of the file, so the valid length includes the skipped
        // region.
        EXPECT_EQ(loaded->valid_bytes, bytes.size());
        EXPECT_EQ(loaded->skipped, (std::vector<SkippedRegion> { { offset, size } }));
        Document& doc = loaded->document;
        std::size_t waiting = 0;
        for (int i = 0; i < AppendedFile::message_count; ++i) {
            bool survives = AppendedFile::survives(i, c.chunk);
            EXPECT_EQ(doc.get(ObjId::root(), AppendedFile::key(i)).has_value(), survives) << i;
            // A missing message is waiting unless it is the damaged one, whose bytes are gone.
            // With chunk 8 lost, messages 7 to 14 are missing and 8 to 14 wait, which makes 7.
            // With chunk 0 lost the index is -1, matches no message, and all 15 wait.
            waiting += !survives && int(c.chunk) - 1 != i;
        }
        EXPECT_EQ(doc.queued_changes(), waiting);

        // A replica that still has the lost changes completes the document.
        ASSERT_TRUE(doc.apply_changes(file.a.all_changes()));
        // The list handed over also repeats changes that were already loaded or queued; none of
        // them may linger in the queue.
        EXPECT_EQ(doc.queued_changes(), 0u);
        EXPECT_EQ(doc.heads(), file.a.heads());
        for (int i = 0; i < AppendedFile::message_count; ++i)
            EXPECT_EQ(doc.get(ObjId::root(), AppendedFile::key(i)), Value(std::int64_t(i)));
    }
}

TEST(Storage, DamageWithNoGoodChunkAfterItIsATornTailEvenAfterSkips)
{
    AppendedFile const file;
    Bytes8 bytes = file.bytes;
    // Good chunks follow chunk 3 but none follow the last, so equal damage to the two must be
    // reported in different ways.
    auto [first, first_size] = file.chunks[3];
    auto [last, last_size] = file.chunks.back();
    bytes[first + first_size / 2] ^= 0x01;
    bytes[last + last_size / 2] ^= 0x01;
    auto loaded = Document::load(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->skipped, (std::vector<SkippedRegion> { { first, first_size } }));
    EXPECT_TRUE(loaded->truncated_tail);
    // The valid part ends where the torn chunk begins, with the skipped region counted inside it.
    EXPECT_EQ(loaded->valid_bytes, last);

    // Two damaged chunks in a row are one region.
    bytes = file.bytes;
    // The fresh copy has undone the damage to the last chunk, so good chunks follow the two
    // damaged ones.
    auto [next, next_size] = file.chunks[4];
    bytes[first + first_size / 2] ^= 0x01;
    // Hits the size field, so the region's end cannot come from this chunk's claimed length; it
    // has to come from finding chunk 5.
    bytes[next + 6] ^= 0x01;
    loaded = Document::load(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->skipped, (std::vector<SkippedRegion> { { first, first_size + next_size } }));
    EXPECT_FALSE(loaded->truncated_tail);
}

TEST(Storage, AFullSaveKeepsTheChangesThatWaitForMissingDeps)
{
    AppendedFile const file;
    Bytes8 bytes = file.bytes;
    // Chunk 6 is message 5, one of `b`, so the nine messages 6 to 14 all wait for it.
    auto [offset, size] = file.chunks[6];
    bytes[offset + size / 2] ^= 0x01;
    auto damaged = Document::load(bytes);
    ASSERT_TRUE(damaged);
    std::size_t waiting = damaged->document.queued_changes();
    // Without waiting changes the rest of the test would prove nothing.
    ASSERT_GT(waiting, 0u);

    // A compaction after a damaged load: the waiting changes are in no other
    // file, so the save has to carry them.
    Bytes8 saved = damaged->document.save();
    auto reloaded = Document::load(saved);
    ASSERT_TRUE(reloaded);
    // The new save holds the queue but not the damaged bytes, so the loss shows as waiting changes
    // and no longer as a skipped region.
    EXPECT_TRUE(reloaded->skipped.empty());
    EXPECT_FALSE(reloaded->truncated_tail);
    Document& doc = reloaded->document;
    EXPECT_EQ(doc.queued_changes(), waiting);
    EXPECT_EQ(doc.heads(), damaged->document.heads());
    EXPECT_EQ(doc.save(), saved) << "the same queue saves the same bytes";

    // Once the lost change arrives, everything that waited applies.
    ASSERT_TRUE(doc.apply_changes(file.a.all_changes()));
    EXPECT_EQ(doc.queued_changes(), 0u);
    EXPECT_EQ(doc.heads(), file.a.heads());
    for (int i = 0; i < AppendedFile::message_count; ++i)
        EXPECT_EQ(doc.get(ObjId::root(), AppendedFile::key(i)), Value(std::int64_t(i)));
}

TEST(Storage, ChangesWithMissingDepsInAFileStayQueued)
{
    Document a(actor(1));
    (void)a.put(ObjId::root(), "one", std::int64_t(1));
    // Committing after each put makes two changes, the second depending on the first.
    a.commit();
    (void)a.put(ObjId::root(), "two", std::int64_t(2));
    a.commit();
    auto all = a.all_changes();
    // Leaves the first change out. The span points into `all`, which has to stay alive while the
    // chunk is encoded.
    std::vector<std::span<std::uint8_t const>> only_second { all[1] };
    Bytes8 file = encode_chunk(ChunkKind::Snapshot, only_second);
    auto loaded = Document::load(file);
    // The load succeeds even though its one change cannot apply yet: a missing dependency is not
    // an error.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->document.queued_changes(), 1u);
    EXPECT_EQ(loaded->document.get(ObjId::root(), "two"), std::nullopt);
    // Hands over just the first change; the queued second has to follow by itself once its
    // dependency is there.
    ASSERT_TRUE(loaded->document.apply_changes(std::span(all).first(1)));
    EXPECT_EQ(loaded->document.get(ObjId::root(), "two"), Value(std::int64_t(2)));
}

} // namespace
} // namespace crdt
