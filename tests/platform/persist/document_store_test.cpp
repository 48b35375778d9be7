#include "src/platform/persist/document_store.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

using crdt::ObjId;
using persist::OpenError;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

persist::AppKey const app { "org.example.test" };

std::unique_ptr<persist::DocumentStore> open_at(std::filesystem::path const& path, persist::Options options = {})
{
    auto store = persist::open_migrating(app, options, path);
    if (!store) {
        ADD_FAILURE() << "open failed: " << store.error().message;
        return nullptr;
    }
    return std::move(store).value();
}

void put(crdt::Document& doc, std::string const& key, std::int64_t value)
{
    ASSERT_TRUE(doc.put(ObjId::root(), key, value).has_value());
}

std::optional<std::int64_t> get(crdt::Document& doc, std::string const& key)
{
    auto value = doc.get(ObjId::root(), key);
    if (!value || !std::holds_alternative<std::int64_t>(*value))
        return std::nullopt;
    return std::get<std::int64_t>(*value);
}

class DocumentStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Keeps the framework's default location inside the test directory.
    ScopedEnv env { { "XDG_DATA_HOME", (dir / "xdg").string() } };
    std::filesystem::path path = dir / "data" / "workspace.automerge";
};

TEST_F(DocumentStoreTest, ChangesSurviveAReopen)
{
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
        ASSERT_TRUE(store->document().splice_text(*text, 0, 0, "héllo").has_value());
        ASSERT_TRUE(store->save_frame().has_value());
        heads = store->document().heads();
        ASSERT_TRUE(store->close().has_value());
    }
    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(get(store->document(), "a"), 1);
    EXPECT_EQ(get(store->document(), "b"), 2);
    EXPECT_EQ(store->document().heads(), heads);
    auto text = store->document().get(ObjId::root(), "t");
    ASSERT_TRUE(text && std::holds_alternative<crdt::ObjRef>(*text));
    EXPECT_EQ(store->document().text(std::get<crdt::ObjRef>(*text).id), "héllo");
}

TEST_F(DocumentStoreTest, EachFrameAppendsOnlyItsChangesAndCloseCompacts)
{
    auto store = open_at(path);
    ASSERT_TRUE(store);
    auto size = [&] { return std::filesystem::file_size(path); };
    auto empty_size = size();

    std::vector<std::uintmax_t> sizes;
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

    ASSERT_TRUE(store->close().has_value());
    EXPECT_LT(size(), sizes.back()) << "closing rewrote the history as one compact save";
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "workspace.automerge.tmp"));
}

TEST_F(DocumentStoreTest, CompactsWhenTheTailGrowsLarge)
{
    persist::Options options;
    options.compact_tail_bytes = 512;
    auto store = open_at(path, options);
    ASSERT_TRUE(store);
    std::uintmax_t largest = 0;
    for (int frame = 0; frame < 200; ++frame) {
        put(store->document(), "k" + std::to_string(frame % 10), frame);
        ASSERT_TRUE(store->save_frame().has_value());
        largest = std::max(largest, std::filesystem::file_size(path));
    }
    // Without compaction 200 appended frames would dwarf the compact form.
    auto compact_size = store->document().save().size();
    EXPECT_LT(largest, 2 * compact_size + 2 * options.compact_tail_bytes + 512);

    store.reset(); // no close: the tail written so far must be enough
    store = open_at(path, options);
    ASSERT_TRUE(store);
    for (int key = 0; key < 10; ++key)
        EXPECT_EQ(get(store->document(), "k" + std::to_string(key)), 190 + key);
}

TEST_F(DocumentStoreTest, ASecondOpenerIsRefusedWhileTheFirstHoldsTheFile)
{
    auto first = open_at(path);
    ASSERT_TRUE(first);
    auto second = persist::open_migrating(app, {}, path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, OpenError::Locked);
    EXPECT_NE(second.error().message.find(path.string()), std::string::npos) << second.error().message;

    ASSERT_TRUE(first->close().has_value());
    auto third = persist::open_migrating(app, {}, path);
    EXPECT_TRUE(third.has_value()) << "close released the lock";
}

TEST_F(DocumentStoreTest, LeavesFilesThatAreNotDocumentsUntouched)
{
    std::filesystem::create_directories(path.parent_path());
    std::string const contents[] = {
        "Dear diary, today I typed my notes into the wrong file.\n",
        std::string(3, '\0'),
    };
    for (auto const& content : contents) {
        test_support::write_file(path, content);
        auto store = persist::open_migrating(app, {}, path);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error().kind, OpenError::NotADocument);
        EXPECT_NE(store.error().message.find(path.string()), std::string::npos) << store.error().message;
        EXPECT_EQ(test_support::read_file(path), content);
    }
}

TEST_F(DocumentStoreTest, AnEmptyFileHoldsNothingAndBecomesANewDocument)
{
    std::filesystem::create_directories(path.parent_path());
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
    EXPECT_NE(store.error().message.find(path.string()), std::string::npos) << store.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// Writes two frames and leaves them appended (no close, so no compaction);
// returns the file size after the first frame.
std::uintmax_t write_two_frames(std::filesystem::path const& path)
{
    auto store = open_at(path);
    put(store->document(), "first", 1);
    EXPECT_TRUE(store->save_frame().has_value());
    auto after_first = std::filesystem::file_size(path);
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
    for (std::size_t keep : { std::size_t { 1 }, second_frame / 2, second_frame - 1 })
        torn.push_back(full.substr(0, after_first + keep));
    torn.push_back(full.substr(0, after_first) + "\x01\x02garbage");

    for (auto const& bytes : torn) {
        test_support::write_file(path, bytes);
        {
            auto store = open_at(path);
            ASSERT_TRUE(store) << bytes.size();
            EXPECT_EQ(get(store->document(), "first"), 1);
            EXPECT_EQ(get(store->document(), "second"), std::nullopt);
            EXPECT_EQ(std::filesystem::file_size(path), after_first) << "the torn chunk was cut off";

            put(store->document(), "third", 3);
            ASSERT_TRUE(store->save_frame().has_value());
        }
        auto store = open_at(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(get(store->document(), "first"), 1);
        EXPECT_EQ(get(store->document(), "third"), 3) << "appends after a repair load again";
    }
}

TEST_F(DocumentStoreTest, IgnoresATemporaryFileLeftByAnInterruptedCompaction)
{
    write_two_frames(path);
    test_support::write_file(dir / "data" / "workspace.automerge.tmp", "half a compaction");
    auto store = open_at(path);
    ASSERT_TRUE(store);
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
    EXPECT_EQ(get(store->document(), "new"), 8);
}

TEST_F(DocumentStoreTest, AnUnreadableDefaultDocumentIsNotCarriedOver)
{
    auto old_path = persist::default_document_path(app);
    std::filesystem::create_directories(old_path.parent_path());
    test_support::write_file(old_path, "not a document");
    auto store = open_at(path);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->document().keys(ObjId::root()).empty());
    EXPECT_EQ(test_support::read_file(old_path), "not a document");
}

TEST(InMemoryStore, CommitsEachFrameAndWritesNothing)
{
    auto store = persist::in_memory();
    EXPECT_TRUE(store->path().empty());
    put(store->document(), "a", 1);
    EXPECT_TRUE(store->document().has_pending());
    ASSERT_TRUE(store->save_frame().has_value());
    EXPECT_FALSE(store->document().has_pending());
    EXPECT_EQ(store->document().heads().size(), 1u);
    EXPECT_TRUE(store->compact().has_value());
    EXPECT_TRUE(store->close().has_value());
}

} // namespace
