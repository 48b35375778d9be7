// Sharing a file: the worker's checks, and the application's side (one
// import at a time, stale results, posting the message).

#include "src/core/area_effects.h"
#include "src/core/attachment_import.h"
#include "src/platform/store/fs_blob_store.h"
#include "src/platform/store/global_store.h"
#include "src/platform/ui/clipboard.h"
#include "tests/core/app_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// The first bytes of a PNG file: signature and header chunk. Enough for the
// store to measure it.
std::string png_header(std::uint32_t w, std::uint32_t h)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // The explicit length keeps the zero bytes, which would otherwise end the string at once. 0x0d
    // announces 13 bytes of chunk data: four each for w and h, and the five after them.
    bytes += std::string("\0\0\0\x0dIHDR", 8);
    // PNG stores numbers high byte first: 620 is 0x26c and goes out as 00 00 02 6c.
    for (auto v : { w, h })
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((v >> shift) & 0xff);
    bytes += std::string("\x08\x06\0\0\0", 5);
    bytes += std::string("\0\0\0\0", 4); // checksum: not looked at
    return bytes;
}

void write_sized(fs::path const& path, std::uintmax_t size)
{
    // The temporary stream closes at the end of this statement, so the byte is in the file before
    // the resize. The rest is filled with zeros by resize_file, which spares the test from writing
    // a large file itself.
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
}

std::shared_ptr<store::FsBlobStore> make_store(fs::path const& root, store::StoreLimits limits = {})
{
    auto created = store::FsBlobStore::create(root, limits);
    EXPECT_TRUE(created);
    // After a failed create the test goes on with a null store, which import_file answers with a
    // failure text.
    return created ? *created : nullptr;
}

TEST(ImportFile, ChecksTheFileBeforeStoringIt)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir / "store");
    fs::create_directories(dir / "folder");
    // The limit is inclusive: this file is imported, and the one with a byte more is refused.
    write_sized(dir / "exact.bin", max_attachment_bytes);
    write_sized(dir / "over.bin", max_attachment_bytes + 1);
    test_support::write_file(dir / "empty.txt", "");
    // Each link points to the other, so the path is there but never resolves to a file.
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    // Picture bytes under a video name: the size is expected from the bytes, and the video flag
    // from the name, even in capitals.
    test_support::write_file(dir / "CLIP.MP4", png_header(640, 480));
    test_support::write_file(dir / "fake.png", "not a picture at all");
    // A zero height voids the whole measurement: the case expects 0 by 0, not 300 by 0, and the
    // import still succeeds.
    test_support::write_file(dir / "flat.png", png_header(300, 0));
    test_support::write_file(dir / "shot.png", png_header(620, 400));
    test_support::write_file(dir / "notes", "plain");

    struct Case {
        std::string file;
        std::string failure; // empty: imported
        std::uint32_t w = 0, h = 0;
        bool video = false;
    };
    Case const cases[] = {
        { "missing.png", "file is unavailable" },
        { "loop-a", "file is unavailable" },
        { "folder", "file is not shareable or exceeds 32 MiB" },
        { "over.bin", "file is not shareable or exceeds 32 MiB" },
        { "empty.txt", "file is empty" },
        { "exact.bin", "" },
        { "CLIP.MP4", "", 640, 480, true },
        { "fake.png", "" },
        { "flat.png", "" },
        { "shot.png", "", 620, 400 },
        { "notes", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        auto outcome = import_file(dir / c.file, blobs, std::nullopt);
        if (!c.failure.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
            EXPECT_EQ(std::get<std::string>(outcome), c.failure);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ImportedFile>(outcome));
        auto const& file = std::get<ImportedFile>(outcome);
        EXPECT_EQ(file.name, c.file);
        EXPECT_EQ(file.size, fs::file_size(dir / c.file));
        EXPECT_EQ(file.width, c.w);
        EXPECT_EQ(file.height, c.h);
        EXPECT_EQ(file.video, c.video);
        EXPECT_EQ(blobs->get(file.key)->size(), file.size); // stored, by the key given
    }
    // The same file was imported above, so the refusal comes from the null store alone.
    EXPECT_EQ(std::get<std::string>(import_file(dir / "notes", nullptr, std::nullopt)),
        "shared content store refused the attachment");
}

// A store that keeps something other than what it was given.
class GarblingStore final : public store::BlobStore {
public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override
    {
        // Three bytes, as many as the "new" that the test imports, so comparing sizes would not
        // reveal the difference.
        return std::vector<std::uint8_t> { 1, 2, 3 };
    }
    base::Result<std::string, store::BlobError> put(std::span<std::uint8_t const> bytes) override
    {
        // The key is right for the bytes given, so it betrays nothing; only reading the blob back
        // does.
        return store::key_for(bytes);
    }
    base::Result<std::string, store::BlobError> put_checked(std::span<std::uint8_t const> bytes,
        std::string_view) override
    {
        return put(bytes);
    }
    base::Result<store::EvictStats, store::BlobError> evict_unreferenced(std::span<std::string const>) override
    {
        return store::EvictStats {};
    }
    bool has(std::string_view) const override { return true; }
    store::SniffResult sniff(std::span<std::uint8_t const>) const override { return {}; }
};

TEST(ImportFile, AFullStoreMakesRoomOnlyFromWhatNoMessageUses)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir / "store", { 1024, 1024, 2, 16384 });
    test_support::write_file(dir / "new.txt", "new");
    // Under these limits two blobs leave no room for a third, as the StoreFull below shows.
    auto kept = *blobs->put(std::vector<std::uint8_t> { 'k' });
    auto orphan = *blobs->put(std::vector<std::uint8_t> { 'o' });

    // With nullopt the caller has not said which keys are in use, so nothing is evicted and the
    // import must be tried again with a list.
    auto first = import_file(dir / "new.txt", blobs, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<StoreFull>(first)); // only the application knows what may go
    auto second = import_file(dir / "new.txt", blobs, std::vector<std::string> { kept });
    ASSERT_TRUE(std::holds_alternative<ImportedFile>(second));
    EXPECT_TRUE(blobs->has(kept));
    EXPECT_FALSE(blobs->has(orphan));

    auto garbled = import_file(dir / "new.txt", std::make_shared<GarblingStore>(), std::nullopt);
    EXPECT_EQ(std::get<std::string>(garbled), "shared byte verification failed");
}

// Runs a live application against a store of its own. A worker's result reaches the application
// only through pump, so a test starts an import, calls finish and then reads messages or
// attachment_status.
class Importing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start_import is given no store, so the process-wide one has to be in place before the
        // first import.
        store::set_store(make_store(dir / "store"));
        app->pump(doc);
        app->settle();
    }
    // Runs before the members are destroyed, so the shared store is let go while its directory
    // still exists, and the next test does not inherit it.
    void TearDown() override { store::set_store(nullptr); }

    // Pumps until the pending import ends.
    void finish()
    {
        // Bounded at 2000 naps of at least a millisecond, so an import that never ends fails the
        // assertion below after two seconds or more instead of hanging the test.
        for (int i = 0; i < 2000 && app->pending_import; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            app->pump(doc);
        }
        ASSERT_FALSE(app->pending_import);
        app->settle();
    }

    // A view into the application's own list, not a copy: ask again after a pump rather than keep
    // the span.
    std::span<document::Message const> messages() const { return app->lists.current_messages; }

    test_support::TempDir dir;
    crdt::Document doc;
    // Declared last and so destroyed first, before the document it was pumped with and the
    // directory its imports read from.
    std::unique_ptr<ChatApp> app = live_app();
};

TEST_F(Importing, PostsOneAttachmentMessageAndSaysSo)
{
    test_support::write_file(dir / "shot.png", png_header(620, 400));
    test_support::write_file(dir / "CLIP.MP4", "frames");
    app->view.thread_parent = "m_somewhere"; // the thread composer never matters

    ASSERT_EQ(app->start_import("c_general", (dir / "shot.png").string()), chat_actions::ImportStart::Started);
    EXPECT_EQ(app->attachment_status, "Preparing attachment…");
    // No pump has run since the first start, so that import is still pending however fast the
    // worker was.
    EXPECT_EQ(app->start_import("c_general", (dir / "CLIP.MP4").string()), chat_actions::ImportStart::Refused);
    finish();
    EXPECT_EQ(app->attachment_status, "Attachment shared");
    ASSERT_EQ(messages().size(), 1u);
    auto const& posted = messages().back();
    EXPECT_EQ(posted.author, "u_ada");
    EXPECT_EQ(posted.text, "");
    EXPECT_FALSE(posted.parent);
    ASSERT_TRUE(posted.attachment);
    auto const* image = std::get_if<document::ImageAttachment>(&*posted.attachment);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name, "shot.png");
    EXPECT_EQ(image->w, 620u);
    EXPECT_EQ(image->h, 400u);
    EXPECT_EQ(image->blob.size(), 64u);

    ASSERT_EQ(app->start_import("c_general", (dir / "CLIP.MP4").string()), chat_actions::ImportStart::Started);
    finish();
    ASSERT_EQ(messages().size(), 2u);
    // The six bytes of "frames" are no picture, so width and height stay 0 and only the size is
    // known.
    EXPECT_EQ(messages().back().attachment,
        (document::Attachment { document::VideoAttachment { "CLIP.MP4", store::key_for(std::vector<std::uint8_t> {
                                                                             'f', 'r', 'a', 'm', 'e', 's' }),
            0, 0, 6 } }));

    // A picture too large for an image record is still shared, as a file.
    test_support::write_file(dir / "huge.png", png_header(20000, 100));
    ASSERT_EQ(app->start_import("c_general", (dir / "huge.png").string()), chat_actions::ImportStart::Started);
    finish();
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_TRUE(std::holds_alternative<document::FileAttachment>(*messages().back().attachment));

    // A missing file still counts as Started: the file is checked by the import itself, and the
    // failure shows only in the status once it ends.
    ASSERT_EQ(app->start_import("c_general", (dir / "gone.png").string()), chat_actions::ImportStart::Started);
    finish();
    EXPECT_EQ(app->attachment_status, "Attachment import failed: file is unavailable");
    EXPECT_EQ(messages().size(), 3u);
}

TEST_F(Importing, LateResultsAndLostPermissionPostNothing)
{
    test_support::write_file(dir / "a.txt", "a");
    // A result for no pending import is stale.
    app->import_queue->put({ 7, ImportedFile { "a.txt", std::string(64, 'a'), 1, 0, 0, false } });
    app->pump(doc);
    EXPECT_EQ(app->attachment_status, "Attachment import discarded: stale result");

    // One for another request leaves the pending import waiting for its own.
    ASSERT_EQ(app->start_import("c_general", (dir / "a.txt").string()), chat_actions::ImportStart::Started);
    // The number is compared before the outcome is looked at, so the status speaks of a stale
    // result and not of an empty file.
    app->import_queue->put({ 99, std::string("file is empty") });
    app->pump(doc);
    EXPECT_EQ(app->attachment_status, "Attachment import discarded: stale result");
    EXPECT_TRUE(app->pending_import);

    // Taken away after the start was allowed, so the permission has to be checked again when the
    // result arrives, before anything is posted.
    app->permissions = ui::PermissionContext::restrictive();
    finish();
    EXPECT_EQ(app->attachment_status, "Attachment import cancelled: permission changed");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(app->start_import("c_general", (dir / "a.txt").string()), chat_actions::ImportStart::Refused);

    app->permissions = ui::PermissionContext::permissive();
    // The next number would wrap round to 0, so the start is refused. Permission is given back
    // first, which leaves the counter as the only reason.
    app->import_requests = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(app->start_import("c_general", (dir / "a.txt").string()), chat_actions::ImportStart::Refused);
    EXPECT_EQ(app->attachment_status, "Attachment import unavailable: request counter exhausted\n");
    EXPECT_FALSE(app->pending_import);
}

TEST_F(Importing, DroppedFilesAreSharedOneAfterAnother)
{
    test_support::write_file(dir / "one.txt", "1");
    test_support::write_file(dir / "two.txt", "22");
    EXPECT_TRUE(app->handle_event(ui::Event::file_drop((dir / "one.txt").string())));
    EXPECT_TRUE(share_files(*app, { (dir / "two.txt").string() })); // waits for the first
    // finish would stop as soon as the first import ends; this loop also waits for the queue to
    // empty.
    for (int i = 0; i < 2000 && (app->pending_import || !app->queued_imports.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app->pump(doc);
    }
    app->settle();
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(document::attachment_name(*messages()[0].attachment), "one.txt");
    EXPECT_EQ(document::attachment_name(*messages()[1].attachment), "two.txt");
}

TEST_F(Importing, APastedPictureIsSharedAndItsFileRemoved)
{
    auto header = png_header(320, 200);
    ui::clipboard::set_image_png({ header.begin(), header.end() });
    auto paste = ui::Event::key_down(ui::Key::Character, { .ctrl = true }, 'v');
    EXPECT_TRUE(app->handle_event(paste));
    // The picture goes through a file of its own, since imports work from a path; pasted_files
    // remembers it for removal.
    ASSERT_EQ(app->pasted_files.size(), 1u);
    auto file = app->pasted_files.front();
    finish();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].attachment,
        (document::Attachment { document::ImageAttachment { "Pasted image.png",
            store::key_for(std::vector<std::uint8_t>(header.begin(), header.end())), 320, 200 } }));
    // The directory made for the file has to go as well, not just the file.
    EXPECT_FALSE(fs::exists(fs::path(file).parent_path()));
    EXPECT_EQ(app->composer.text(), "");

    // Text on the clipboard pastes as text.
    ui::clipboard::set_text("just words");
    // The same key press now takes the other path, because the clipboard holds text.
    EXPECT_TRUE(app->handle_event(paste));
    EXPECT_EQ(app->composer.text(), "just words");
}

TEST(FileUris, OnlyLocalFileListsCountAsFiles)
{
    using Paths = std::optional<std::vector<std::string>>;
    struct Case {
        std::string text;
        Paths paths;
    };
    // The text counts as files only if every line does, apart from # lines: one line of plain
    // words after a good URI gives nullopt for the whole. Escapes are decoded, so %20 becomes a
    // space, while a cut-off %2 or a %00 rejects the text. Empty text gives nullopt too, not an
    // empty list.
    Case const cases[] = {
        { "file:///home/ada/a%20b.png", Paths { { "/home/ada/a b.png" } } },
        { "# copied\r\nfile:///x.txt\r\nfile://localhost/y.txt\r\n", Paths { { "/x.txt", "/y.txt" } } },
        { "/home/ada/a.png", std::nullopt }, // a typed path stays text
        { "file:///x.txt\nsome words", std::nullopt },
        { "file://otherhost/x.txt", std::nullopt },
        { "file:///bad%2", std::nullopt },
        { "file:///nul%00byte", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(file_uris(c.text), c.paths) << c.text;
}

} // namespace
} // namespace core::testing
