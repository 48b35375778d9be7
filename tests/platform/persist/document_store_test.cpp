/*
 * Checks how a document store writes, reopens, repairs and compacts its file, using real files in
 * a temporary directory. The tests edit a document through put, persist it with save_frame or
 * close, then open the path again and read the values back with get. A store locks its file until
 * it is closed or destroyed, so the order in which stores end matters throughout. The damage tests
 * learn where a frame lies from file sizes measured around save_frame, then cut or flip bytes at
 * those offsets. Tests of the default location rely on the fixture pointing XDG_DATA_HOME into the
 * same directory.
 */
#include "src/platform/persist/document_store.h"

#include "src/platform/crdt/file_format.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using crdt::ObjId;
using persist::OpenError;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// The id doubles as the folder name of the default document, which ends up at
// org.example.test/document.automerge below XDG_DATA_HOME.
persist::AppKey const app { "org.example.test" };

// Turns a failed open into a recorded test failure and a null pointer. The failure is not fatal
// here, so a caller has to check the pointer before using it. Tests that expect a refusal call
// open_migrating directly instead.
std::unique_ptr<persist::DocumentStore> open_at(std::filesystem::path const& path, persist::Options options = {})
{
    auto store = persist::open_migrating(app, options, path);
    if (!store) {
        ADD_FAILURE() << "open failed: " << store.error().message;
        return nullptr;
    }
    return std::move(store).value();
}

// The change stays pending in the document until a frame or close persists it. ASSERT_TRUE in a
// helper leaves only the helper: the calling test is marked as failed but runs on.
void put(crdt::Document& doc, std::string const& key, std::int64_t value)
{
    ASSERT_TRUE(doc.put(ObjId::root(), key, value).has_value());
}

// A failed lookup and a value of another type both come back as nullopt, so a comparison such as
// get(doc, "a") == 1 fails cleanly instead of throwing.
std::optional<std::int64_t> get(crdt::Document& doc, std::string const& key)
{
    auto value = doc.get(ObjId::root(), key);
    if (!value || !std::holds_alternative<std::int64_t>(*value))
        return std::nullopt;
    return std::get<std::int64_t>(*value);
}

class DocumentStoreTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order of declaration, and both env and
    // path are built from it.
    TempDir dir;
    // Keeps the framework's default location inside the test directory.
    ScopedEnv env { { "XDG_DATA_HOME", (dir / "xdg").string() } };
    // The "data" folder does not exist yet. Opening a store has to create it, while tests that
    // write the file by hand create it themselves first.
    std::filesystem::path path = dir / "data" / "workspace.automerge";
};

TEST_F(DocumentStoreTest, ChangesSurviveAReopen)
{
    // Declared outside the block so that it outlives the first store, whose end at the closing
    // brace makes the second open a true reload from disk.
    std::vector<crdt::ChangeHash> heads;
    {
        auto store = open_at(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->path(), path);
        EXPECT_TRUE(std::filesystem::exists(path)) << "a new document is on disk at once";
        put(store->document(), "a", 1);
        ASSERT_TRUE(store->save_frame().has_value());
        put(store->document(), "b", 2);
        auto text = store->document().put_object(ObjId::root(), "t", crdt::ObjType::Text);
        ASSERT_TRUE(text.has_value());
        // The é takes two bytes in UTF-8, so this text has five characters but six bytes, and the
        // round trip would show a mix-up of the two lengths.
        ASSERT_TRUE(store->document().splice_text(*text, 0, 0, "héllo").has_value());
        ASSERT_TRUE(store->save_frame().has_value());
        // Read after the last save_frame, when nothing is pending any more. Heads are hashes that
        // identify the history, so equal heads after the reopen mean that the same changes came
        // back, not just the same values.
        heads = store->document().heads();
        ASSERT_TRUE(store->close().has_value());
    }
    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(get(store->document(), "a"), 1);
    EXPECT_EQ(get(store->document(), "b"), 2);
    EXPECT_EQ(store->document().heads(), heads);
    auto text = store->document().get(ObjId::root(), "t");
    // Checks that the entry exists and is an object before std::get takes it, since std::get
    // throws on the wrong alternative.
    ASSERT_TRUE(text && std::holds_alternative<crdt::ObjRef>(*text));
    EXPECT_EQ(store->document().text(std::get<crdt::ObjRef>(*text).id), "héllo");
}

TEST_F(DocumentStoreTest, EachFrameAppendsOnlyItsChangesAndCloseLeavesASmallTailAppended)
{
    auto store = open_at(path);
    ASSERT_TRUE(store);
    // Asks the file system anew at each call, so the numbers show what has reached the file rather
    // than what the store believes.
    auto size = [&] { return std::filesystem::file_size(path); };
    // A new document already occupies some bytes, so the first frame is compared with this size
    // and not with zero.
    auto empty_size = size();

    std::vector<std::uintmax_t> sizes;
    // The same key is overwritten five times, with 0 to 4. The file still has to grow at each
    // step, because a frame records a change and does not replace the earlier value.
    for (int frame = 0; frame < 5; ++frame) {
        put(store->document(), "key", frame);
        ASSERT_TRUE(store->save_frame().has_value());
        sizes.push_back(size());
    }
    for (std::size_t i = 1; i < sizes.size(); ++i)
        EXPECT_GT(sizes[i], sizes[i - 1]) << "frame " << i << " was appended";
    EXPECT_GT(sizes.front(), empty_size);

    ASSERT_TRUE(store->save_frame().has_value());
    EXPECT_EQ(size(), sizes.back()) << "a frame without changes writes nothing";

    // Quitting costs an append at most: a tail this small replays in no
    // time at the next open, and rewriting the file would cost as much as
    // the document is large.
    ASSERT_TRUE(store->close().has_value());
    EXPECT_EQ(size(), sizes.back()) << "closing with a small tail rewrote the file";
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "workspace.automerge.tmp"));
    // The new store is opened before the assignment destroys the old one. This works because close
    // has already released the lock; without it the open would be refused.
    store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(get(store->document(), "key"), 4);
}

// Quitting never rewrites the file for its tail; the tail that sessions
// leave behind counts in the next one, whose frames compact it once it is
// past the limit.
TEST_F(DocumentStoreTest, QuittingOnlyAppendsAndALaterSessionCompactsTheTail)
{
    persist::Options options;
    // Low enough that the tail left by a number of short sessions passes it, although no single
    // session writes nearly that much.
    options.compact_tail_bytes = 2048;
    auto size = [&] { return std::filesystem::file_size(path); };
    std::uintmax_t largest = 0;
    bool compacted = false;
    // A session persists one change through save_frame and leaves a second one for close, so that
    // the effect of both on the file size can be told apart.
    for (int session = 0; session < 40; ++session) {
        auto store = open_at(path, options);
        ASSERT_TRUE(store);
        // Cycles through k0 to k4, which keeps the live state small while the history grows.
        // Session 39 is the last to write k4, since 39 % 5 is 4.
        put(store->document(), "k" + std::to_string(session % 5), session);
        auto before_frame = size();
        ASSERT_TRUE(store->save_frame().has_value());
        // An append can only make the file longer, so a smaller file after the frame proves that
        // it was rewritten. One such session in forty is enough.
        compacted |= size() < before_frame;
        put(store->document(), "last", session);
        // Taken after the put, which by itself writes nothing: the growth measured below comes
        // from close appending the pending change.
        auto before_close = size();
        ASSERT_TRUE(store->close().has_value());
        EXPECT_GT(size(), before_close) << "session " << session << ": closing did more than append";
        largest = std::max(largest, size());
    }
    EXPECT_TRUE(compacted) << "no session compacted the tail the others left";
    auto store = open_at(path, options);
    ASSERT_TRUE(store);
    auto compact_size = store->document().save().size();
    // With a limit of 2048 the file may exceed the compact form by less than 2 * 2048 + 1024 =
    // 5120 bytes. The slack leaves room for a tail that passes the limit before the next frame
    // compacts it.
    EXPECT_LT(largest, compact_size + 2 * options.compact_tail_bytes + 1024);
    EXPECT_EQ(get(store->document(), "k4"), 39);
    EXPECT_EQ(get(store->document(), "last"), 39);
}

// A file whose whole history replays at every open (one of an earlier
// version, which holds no state) is saved anew when the store closes, so
// that the next open loads its state instead.
TEST_F(DocumentStoreTest, CloseRewritesAFileWhoseHistoryReplaysAtEveryOpen)
{
    crdt::Document doc;
    for (int i = 0; i < 5000; ++i) {
        // Fifty keys are overwritten a hundred times, so the history to replay is far larger than
        // the state it leads to.
        put(doc, "k" + std::to_string(i % 50), i);
        // Committing inside the loop gives 5000 separate changes. A single commit at the end would
        // put all the puts into one change and leave almost nothing to replay.
        doc.commit();
    }
    auto changes = doc.all_changes();
    // The spans only point into changes, which therefore has to stay alive and unmodified until
    // encode_chunk has run.
    std::vector<std::span<std::uint8_t const>> views(changes.begin(), changes.end());
    auto old_form = crdt::encode_chunk(crdt::ChunkKind::Snapshot, views);
    std::filesystem::create_directories(path.parent_path());
    test_support::write_file(path, std::string(old_form.begin(), old_form.end()));

    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->document().heads(), doc.heads());
    // Nothing was edited in this session, so a rewrite here is due to the form of the file alone
    // and not to a change waiting to be saved.
    ASSERT_TRUE(store->close().has_value());
    auto bytes = test_support::read_file(path);
    // Guards the index in the next check: byte 5 of the file holds the kind of its first chunk.
    ASSERT_GT(bytes.size(), 5u);
    EXPECT_EQ(std::uint8_t(bytes[5]), std::uint8_t(crdt::ChunkKind::History)) << "the file was not saved anew";
    auto loaded = crdt::Document::load(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(loaded);
    // Matching heads alone would also pass if the history had been replayed. This count shows that
    // the state was loaded directly.
    EXPECT_EQ(loaded->replayed_changes, 0u);
    EXPECT_EQ(loaded->document.heads(), doc.heads());
}

TEST_F(DocumentStoreTest, CompactsWhenTheTailGrowsLarge)
{
    persist::Options options;
    // Small enough for 200 frames to pass it many times over, so compaction happens in the middle
    // of a session, through save_frame.
    options.compact_tail_bytes = 512;
    auto store = open_at(path, options);
    ASSERT_TRUE(store);
    std::uintmax_t largest = 0;
    for (int frame = 0; frame < 200; ++frame) {
        put(store->document(), "k" + std::to_string(frame % 10), frame);
        ASSERT_TRUE(store->save_frame().has_value());
        // Sampled after each frame because a compaction shrinks the file again; the size at the
        // end alone could hide a tail that had grown too long.
        largest = std::max(largest, std::filesystem::file_size(path));
    }
    // Without compaction 200 appended frames would dwarf the compact form.
    auto compact_size = store->document().save().size();
    // The limits add up to twice the compact size plus 2 * 512 + 512 = 1536 bytes.
    EXPECT_LT(largest, 2 * compact_size + 2 * options.compact_tail_bytes + 512);

    store.reset(); // no close: the tail written so far must be enough
    // The old store has to be gone by now. It was not closed, so it would still hold the lock if
    // this open ran first and the assignment destroyed it afterwards.
    store = open_at(path, options);
    ASSERT_TRUE(store);
    // Frames 190 to 199 were the last to write k0 to k9, so k3, for example, has to hold 193.
    for (int key = 0; key < 10; ++key)
        EXPECT_EQ(get(store->document(), "k" + std::to_string(key)), 190 + key);
}

TEST_F(DocumentStoreTest, ASecondOpenerIsRefusedWhileTheFirstHoldsTheFile)
{
    auto first = open_at(path);
    ASSERT_TRUE(first);
    // Both openers live in the same process, so the lock has to keep out a second store here as
    // well as one in another program.
    auto second = persist::open_migrating(app, {}, path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, OpenError::Locked);
    EXPECT_NE(second.error().message.find(path.string()), std::string::npos) << second.error().message;

    ASSERT_TRUE(first->close().has_value());
    // The first store still exists as an object at this point, which shows that close gives up the
    // lock without waiting for the destructor.
    auto third = persist::open_migrating(app, {}, path);
    EXPECT_TRUE(third.has_value()) << "close released the lock";
}

TEST_F(DocumentStoreTest, LeavesFilesThatAreNotDocumentsUntouched)
{
    std::filesystem::create_directories(path.parent_path());
    // One file is plain text. The other has three zero bytes, too few to reach even the kind byte
    // of a chunk header at offset 5.
    std::string const contents[] = {
        "Dear diary, today I typed my notes into the wrong file.\n",
        std::string(3, '\0'),
    };
    for (auto const& content : contents) {
        test_support::write_file(path, content);
        auto store = persist::open_migrating(app, {}, path);
        ASSERT_FALSE(store.has_value());
        // The second round also shows that a refused open leaves no lock behind, or it would
        // report Locked here.
        EXPECT_EQ(store.error().kind, OpenError::NotADocument);
        EXPECT_NE(store.error().message.find(path.string()), std::string::npos) << store.error().message;
        EXPECT_EQ(test_support::read_file(path), content);
    }
}

TEST_F(DocumentStoreTest, AnEmptyFileHoldsNothingAndBecomesANewDocument)
{
    std::filesystem::create_directories(path.parent_path());
    // Zero bytes are a special case: unlike the three zero bytes refused in the test above, a file
    // without content is accepted and treated as new.
    test_support::write_file(path, "");
    auto store = open_at(path);
    ASSERT_TRUE(store);
    put(store->document(), "a", 1);
    ASSERT_TRUE(store->close().has_value());
    store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(get(store->document(), "a"), 1);
}

TEST_F(DocumentStoreTest, AFolderInThePlaceOfTheFileIsAnError)
{
    std::filesystem::create_directories(path);
    auto store = persist::open_migrating(app, {}, path);
    ASSERT_FALSE(store.has_value());
    // The kind of error is left open here; what counts is that the message names the path and that
    // the folder stays.
    EXPECT_NE(store.error().message.find(path.string()), std::string::npos) << store.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The copies of `path` kept when it was found damaged.
std::vector<std::filesystem::path> damaged_copies(std::filesystem::path const& path)
{
    std::vector<std::filesystem::path> copies;
    // Matching by prefix also finds copies whose name carries more than the time stamp, as happens
    // when two are made within one second. The folder has to exist, because directory_iterator
    // throws otherwise.
    std::string prefix = path.filename().string() + ".damaged-";
    for (auto const& entry : std::filesystem::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix))
            copies.push_back(entry.path());
    }
    return copies;
}

// Writes two frames and leaves them appended (no close, so no compaction);
// returns the file size after the first frame.
std::uintmax_t write_two_frames(std::filesystem::path const& path)
{
    auto store = open_at(path);
    put(store->document(), "first", 1);
    EXPECT_TRUE(store->save_frame().has_value());
    // Frames are appended, so the size after the first one is also the offset at which the second
    // begins.
    auto after_first = std::filesystem::file_size(path);
    // Both edits below go into one frame. Cutting that frame at any point therefore has to lose
    // "second" as a whole, while "first" stays.
    put(store->document(), "second", 2);
    auto text = store->document().put_object(ObjId::root(), "long", crdt::ObjType::Text);
    EXPECT_TRUE(store->document().splice_text(*text, 0, 0, std::string(300, 'x')).has_value());
    EXPECT_TRUE(store->save_frame().has_value());
    return after_first;
}

TEST_F(DocumentStoreTest, RecoversFromATornTail)
{
    auto after_first = write_two_frames(path);
    auto full = test_support::read_file(path);
    ASSERT_GT(full.size(), after_first);
    auto second_frame = full.size() - after_first;

    // Cut the last frame at several points, and also follow it with garbage.
    std::vector<std::string> torn;
    // Keeps one byte, half, or all but the last byte of the frame. With a first part of 200 bytes
    // and a second frame of 120, the files would be 201, 260 and 319 bytes long.
    for (std::size_t keep : { std::size_t { 1 }, second_frame / 2, second_frame - 1 })
        torn.push_back(full.substr(0, after_first + keep));
    // The escape \x02 ends before the g, which is not a hexadecimal digit, so nine bytes of
    // garbage follow the intact first frame.
    torn.push_back(full.substr(0, after_first) + "\x01\x02garbage");

    for (auto const& bytes : torn) {
        test_support::write_file(path, bytes);
        {
            testing::internal::CaptureStderr();
            auto store = open_at(path);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a crash leaves this; it is no news";
            ASSERT_TRUE(store) << bytes.size();
            EXPECT_EQ(get(store->document(), "first"), 1);
            EXPECT_EQ(get(store->document(), "second"), std::nullopt);
            // Measured while the store is open and before any save: opening alone has to shorten
            // the file to the end of the last good frame.
            EXPECT_EQ(std::filesystem::file_size(path), after_first) << "the torn chunk was cut off";
            EXPECT_TRUE(damaged_copies(path).empty());

            // If the torn bytes were still in the file, this frame would land behind them and
            // might be unreachable at the next open.
            put(store->document(), "third", 3);
            ASSERT_TRUE(store->save_frame().has_value());
        }
        auto store = open_at(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(get(store->document(), "first"), 1);
        EXPECT_EQ(get(store->document(), "third"), 3) << "appends after a repair load again";
    }
}

// Fifteen frames, one message each, appended to the file as they would be
// between compactions. Every other message comes from a peer that never saw
// the others, so a lost chunk takes with it only the messages built on it.
struct AppendedMessages {
    // An odd count, so the doc writes messages 0, 2 up to 14 and the peer writes 1, 3 up to 13.
    static constexpr int message_count = 15;
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> chunks; // offset, size of message i's chunk
    // The changes of both writers, kept so that a test can hand a damaged document what it lost.
    std::vector<std::vector<std::uint8_t>> history;

    // Builds the sample by real saves. The sizes before and after a frame give the offset and
    // length of its chunk, which holds only while frames append; a compaction in between would
    // make these numbers meaningless.
    explicit AppendedMessages(std::filesystem::path const& path)
    {
        auto store = open_at(path);
        auto& doc = store->document();
        // Forked before the first message and never merged from doc, so message 3 builds on
        // message 1 but knows nothing of 0 or 2. Messages of doc, in contrast, build on whatever
        // was merged before them.
        crdt::Document peer = doc.fork();
        for (int i = 0; i < message_count; ++i) {
            auto before = std::filesystem::file_size(path);
            if (i % 2 == 0) {
                put(doc, key(i), i);
            } else {
                put(peer, key(i), i);
                EXPECT_TRUE(doc.merge(peer).has_value());
            }
            EXPECT_TRUE(store->save_frame().has_value());
            auto after = std::filesystem::file_size(path);
            chunks.emplace_back(before, after - before);
        }
        // Has to be read before the reset below, because doc refers to the document inside the
        // store.
        history = doc.all_changes();
        store.reset(); // leaves the appended chunks as they are
        bytes = test_support::read_file(path);
    }

    static std::string key(int i) { return "message " + std::to_string(i); }

    // Whether message i depends only on intact chunks when message `lost`'s is gone.
    static bool survives(int i, int lost) { return i < lost || (lost % 2 == 0 && i % 2 == 1); }
};

TEST_F(DocumentStoreTest, ADamagedChunkInTheMiddleIsKeptAsideAndTheChunksAfterItLoad)
{
    // Lives in a folder of its own. The cases write damaged versions elsewhere and share this one
    // as the untouched original.
    AppendedMessages const file(dir / "source" / "workspace.automerge");
    struct Case {
        char const* name;
        int lost;
        std::size_t at; // byte of the chunk to flip; past the header is the payload
    };
    Case const cases[] = {
        { "a payload byte", 7, 40 },
        { "a size byte of the header", 6, 6 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto case_path = dir / c.name / "workspace.automerge";
        std::filesystem::create_directories(case_path.parent_path());
        auto [offset, size] = file.chunks[std::size_t(c.lost)];
        // A flip beyond the end of the chunk would damage its neighbour and make the expected
        // losses wrong.
        ASSERT_LT(c.at, size);
        std::string damaged = file.bytes;
        // Flips the lowest bit of one byte. The length stays the same, so later chunks keep their
        // offsets.
        damaged[offset + c.at] ^= 0x01;
        test_support::write_file(case_path, damaged);

        testing::internal::CaptureStderr();
        auto store = open_at(case_path);
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store);

        auto copies = damaged_copies(case_path);
        ASSERT_EQ(copies.size(), 1u);
        // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
        EXPECT_TRUE(test_support::read_file(copies[0]) == damaged) << "the copy is the file as it was";
        std::string name = copies[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(workspace\.automerge\.damaged-\d{8}T\d{6}Z)"))) << name;

        auto& doc = store->document();
        std::size_t waiting = 0;
        for (int i = 0; i < AppendedMessages::message_count; ++i) {
            // Losing message 7, from the peer, leaves 0 to 6, because every later message builds
            // on it. Losing message 6, from doc, leaves 0 to 5 and the peer's 7, 9, 11 and 13.
            bool survives = AppendedMessages::survives(i, c.lost);
            EXPECT_EQ(get(doc, AppendedMessages::key(i)).has_value(), survives) << i;
            // Counts messages whose chunk is intact but whose basis is gone: 8 to 14 make seven
            // when 7 is lost, and 8, 10, 12 and 14 make four when 6 is lost.
            waiting += !survives && i != c.lost;
        }
        // Such changes are not thrown away. They wait in the document until the change they build
        // on arrives.
        EXPECT_EQ(doc.queued_changes(), waiting);

        // The true size of the chunk is expected even where a size byte in its header was flipped,
        // so the report cannot simply repeat the size stored in the file.
        std::string region = std::to_string(size) + " bytes at offset " + std::to_string(offset);
        EXPECT_NE(said.find(region), std::string::npos) << said;
        EXPECT_NE(said.find(copies[0].string()), std::string::npos) << said;
        EXPECT_NE(said.find(std::to_string(waiting) + " change"), std::string::npos) << said;

        // The file was rewritten from what loaded, so a frame appends after
        // good chunks and the next start finds nothing to skip.
        put(doc, "after", 1);
        auto saved = store->save_frame();
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        // Ends the store without closing it, so the lock is free for the next open. The reference
        // doc is invalid from here on.
        store.reset();
        testing::internal::CaptureStderr();
        store = open_at(case_path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(store);
        // Still the single copy from the first open: a repaired file is not taken for damaged
        // again.
        EXPECT_EQ(damaged_copies(case_path).size(), 1u);
        EXPECT_EQ(get(store->document(), "after"), 1);
        EXPECT_EQ(store->document().queued_changes(), waiting) << "the waiting changes were kept too";

        // A peer that still has the lost change brings back everything.
        ASSERT_TRUE(store->document().apply_changes(file.history).has_value());
        // The history also contains changes the document already has, so applying it has to
        // tolerate duplicates. The lost change then releases those that were waiting.
        EXPECT_EQ(store->document().queued_changes(), 0u);
        for (int i = 0; i < AppendedMessages::message_count; ++i)
            EXPECT_EQ(get(store->document(), AppendedMessages::key(i)), i) << i;
    }
}

TEST_F(DocumentStoreTest, ADamagedFileIsLeftUntouchedWhenNoCopyOfItCanBeKept)
{
    AppendedMessages const file(path);
    std::string damaged = file.bytes;
    auto [offset, size] = file.chunks[5];
    // Half the size of the chunk places the flipped bit well inside it, away from its neighbours.
    damaged[offset + size / 2] ^= 0x01;
    test_support::write_file(path, damaged);

    // A file size limit below the file's size makes writing the copy fail,
    // as a full disk would; in a child, so the limit stays there.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ would end the process. When it is ignored, a write past the limit
        // fails with EFBIG, an ordinary error the store can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { damaged.size() / 2, damaged.size() / 2 };
        // The exit codes tell the outcomes apart: 3 for a limit that could not be set, 1 for a
        // store that opened, 2 for an unclear error and 0 for the expected refusal. _exit ends the
        // child at once, so it does not run on into the rest of the test.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        auto store = persist::open_migrating(app, {}, path);
        if (store)
            ::_exit(1);
        bool clear = store.error().kind == OpenError::InputOutput
            && store.error().message.find("copy") != std::string::npos
            && store.error().message.find(path.string()) != std::string::npos;
        ::_exit(clear ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused with an error that names the file and the copy";
    EXPECT_TRUE(test_support::read_file(path) == damaged) << "the file was changed";
    EXPECT_TRUE(damaged_copies(path).empty()) << "no partial copy is left behind";
}

TEST_F(DocumentStoreTest, AnEarlierCopyOfADamagedFileIsNeverOverwritten)
{
    AppendedMessages const file(path);
    std::vector<std::string> versions;
    // Each round replaces the file with the original, damaged at a different chunk, so the two
    // copies have to differ in content.
    for (std::size_t lost : { 3, 9 }) {
        std::string damaged = file.bytes;
        auto [offset, size] = file.chunks[lost];
        damaged[offset + size / 2] ^= 0x01;
        versions.push_back(damaged);
        test_support::write_file(path, damaged);
        // The report of the damage is expected here and only swallowed, to keep it out of the test
        // output.
        testing::internal::CaptureStderr();
        auto store = open_at(path);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store);
    }
    // Both within the same second, most likely: the second copy gets a new name.
    std::vector<std::string> kept;
    for (auto const& copy : damaged_copies(path))
        kept.push_back(test_support::read_file(copy));
    // Directory order is unspecified, so both lists are sorted before they are compared. Equality
    // then also proves that there are exactly two copies.
    std::sort(kept.begin(), kept.end());
    std::sort(versions.begin(), versions.end());
    EXPECT_TRUE(kept == versions) << kept.size() << " copies";
}

TEST_F(DocumentStoreTest, IgnoresATemporaryFileLeftByAnInterruptedCompaction)
{
    write_two_frames(path);
    test_support::write_file(dir / "data" / "workspace.automerge.tmp", "half a compaction");
    auto store = open_at(path);
    ASSERT_TRUE(store);
    // The real file stays in force, whatever the temporary one contains; opening also clears the
    // leftover away.
    EXPECT_EQ(get(store->document(), "second"), 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "workspace.automerge.tmp"));
}

TEST_F(DocumentStoreTest, OpenUsesTheDefaultLocation)
{
    auto store = persist::open(app, {});
    ASSERT_TRUE(store.has_value()) << store.error().message;
    EXPECT_EQ((*store)->path(), dir / "xdg" / "org.example.test" / "document.automerge");
    EXPECT_TRUE(std::filesystem::exists((*store)->path()));
}

TEST_F(DocumentStoreTest, CarriesTheDefaultDocumentOverToANewPath)
{
    {
        auto old_store = persist::open(app, {});
        ASSERT_TRUE(old_store.has_value());
        put((*old_store)->document(), "old", 7);
        ASSERT_TRUE((*old_store)->close().has_value());
    }
    auto old_path = persist::default_document_path(app);
    // Read after the old store has closed, so these are its final bytes, and the comparison below
    // would catch any write made while carrying it over.
    auto old_bytes = test_support::read_file(old_path);

    {
        auto store = open_at(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(get(store->document(), "old"), 7);
        put(store->document(), "new", 8);
        ASSERT_TRUE(store->close().has_value());
    }
    EXPECT_EQ(test_support::read_file(old_path), old_bytes) << "the old file is left as it was";

    // Once the new file exists, the old one is not consulted again.
    test_support::write_file(old_path, "");
    auto store = open_at(path);
    ASSERT_TRUE(store);
    // The default document never contained "new", so this value can only come from the file at the
    // new path.
    EXPECT_EQ(get(store->document(), "new"), 8);
}

TEST_F(DocumentStoreTest, AnUnreadableDefaultDocumentIsNotCarriedOver)
{
    auto old_path = persist::default_document_path(app);
    std::filesystem::create_directories(old_path.parent_path());
    test_support::write_file(old_path, "not a document");
    auto store = open_at(path);
    ASSERT_TRUE(store);
    // An unusable default document does not make the open fail. The new path starts out with an
    // empty document.
    EXPECT_TRUE(store->document().keys(ObjId::root()).empty());
    EXPECT_EQ(test_support::read_file(old_path), "not a document");
}

TEST(InMemoryStore, CommitsEachFrameAndWritesNothing)
{
    // There is no file to open, so the store comes back directly, without an error to check first.
    auto store = persist::in_memory();
    EXPECT_TRUE(store->path().empty());
    put(store->document(), "a", 1);
    EXPECT_TRUE(store->document().has_pending());
    ASSERT_TRUE(store->save_frame().has_value());
    EXPECT_FALSE(store->document().has_pending());
    // One committed change on an empty document gives exactly one head, which shows that the frame
    // did commit.
    EXPECT_EQ(store->document().heads().size(), 1u);
    EXPECT_TRUE(store->compact().has_value());
    EXPECT_TRUE(store->close().has_value());
}

} // namespace
