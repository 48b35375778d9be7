/*
 * Exercises the on-disk blob store in temporary directories, through its public calls and by
 * writing files behind its back. Content goes in through put() or put_checked(), is filed under
 * the SHA-256 of its bytes, and comes back from get() only while it still matches that key.
 * Several tests open a second store on the same root to check what is rebuilt from disk: the
 * counts, the blobs and an emptied tmp directory. One test forks a writer and kills it, to show
 * that an interrupted put never appears as a blob. The last test covers the process-wide slot that
 * holds the installed store.
 */
#include "src/platform/store/fs_blob_store.h"
#include "src/platform/store/global_store.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

using store::BlobErrorKind;
using store::FsBlobStore;
using store::StoreLimits;

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    // The terminating zero is not part of a string_view, so "hello" gives 5 bytes; the size checks
    // below count on that.
    return { text.begin(), text.end() };
}

// Opens a store or records a test failure and returns null. ADD_FAILURE is used because the fatal
// macros can return only from a void function.
std::shared_ptr<FsBlobStore> make_store(std::filesystem::path const& root, StoreLimits limits = {})
{
    auto created = FsBlobStore::create(root, limits);
    if (!created)
        ADD_FAILURE() << created.error().message;
    return created ? *created : nullptr;
}

TEST(BlobKey, IsTheSha256OfTheContentInLowerCaseHex)
{
    EXPECT_EQ(store::key_for(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(store::key_for({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    struct Case {
        std::string key;
        bool valid;
    };
    // The last case is 3 + 61 = 64 characters long, so it has to be refused for its characters and
    // not for its length.
    for (auto const& c : std::vector<Case> {
             { std::string(64, 'a'), true },
             { std::string(63, 'a'), false },
             { std::string(65, 'a'), false },
             { std::string(64, 'A'), false },
             { "../" + std::string(61, 'a'), false },
         })
        EXPECT_EQ(store::is_valid_key(c.key), c.valid) << c.key;
}

TEST(FsBlobStore, StoresReadsBackAndSurvivesReopening)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir.path());
    auto key = blobs->put(bytes_of("hello"));
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(*key, store::key_for(bytes_of("hello")));
    EXPECT_TRUE(blobs->has(*key));
    EXPECT_EQ(blobs->get(*key), bytes_of("hello"));

    // The same bytes again: same key, one copy.
    auto again = blobs->put(bytes_of("hello"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
    EXPECT_EQ(blobs->blob_count(), 1u);
    EXPECT_EQ(blobs->total_bytes(), 5u);

    // Opened while the first store is still alive, so the counts must come from the files and not
    // from memory handed over.
    auto reopened = make_store(dir.path());
    EXPECT_EQ(reopened->get(*key), bytes_of("hello"));
    EXPECT_EQ(reopened->blob_count(), 1u);
    EXPECT_EQ(reopened->total_bytes(), 5u);

    EXPECT_FALSE(reopened->has(std::string(64, '0')));
    EXPECT_EQ(reopened->get(std::string(64, '0')), std::nullopt);
    // A malformed key reads as absent, just like an unknown one; get() has no separate error for
    // it.
    EXPECT_EQ(reopened->get("../../etc/passwd"), std::nullopt);
}

TEST(FsBlobStore, DamagedBlobReadsAsAbsent)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir.path());
    auto key = blobs->put(bytes_of("original"));
    ASSERT_TRUE(key);
    // "tampered" has the same 8 bytes of length as "original", so comparing sizes would not notice
    // the change; the content has to be checked against the key. The path shows the layout: a
    // directory named by the first two characters of the key, then the whole key.
    test_support::write_file(dir.path() / "blobs" / key->substr(0, 2) / *key, "tampered");
    EXPECT_EQ(blobs->get(*key), std::nullopt);
}

TEST(FsBlobStore, EnforcesEachLimitWithAClearError)
{
    test_support::TempDir dir;
    // In order: 8 bytes for one blob, 12 bytes in total and 2 blobs. The puts below reach one
    // limit at a time.
    auto blobs = make_store(dir.path(), StoreLimits { 8, 12, 2, 16384 });

    auto too_large = blobs->put(bytes_of("123456789"));
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, BlobErrorKind::TooLarge);
    EXPECT_EQ(too_large.error().message, "blob of 9 bytes exceeds the limit of 8 bytes");

    ASSERT_TRUE(blobs->put(bytes_of("12345678")));
    // 8 bytes are stored, and 5 more would make 13 of 12. The 4 bytes stored next bring the total
    // to exactly 12, which is still allowed.
    auto over_total = blobs->put(bytes_of("abcde"));
    ASSERT_FALSE(over_total);
    EXPECT_EQ(over_total.error().kind, BlobErrorKind::StoreFull);

    ASSERT_TRUE(blobs->put(bytes_of("abcd")));
    // An empty blob adds no bytes, so only the count can refuse it: it would be the third of 2.
    auto over_count = blobs->put(bytes_of(""));
    ASSERT_FALSE(over_count);
    EXPECT_EQ(over_count.error().kind, BlobErrorKind::StoreFull);

    // Bytes already stored are never refused.
    EXPECT_TRUE(blobs->put(bytes_of("abcd")));
    EXPECT_EQ(blobs->blob_count(), 2u);
}

TEST(FsBlobStore, PutCheckedRefusesBytesThatDoNotMatchTheirKey)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir.path());
    auto right = store::key_for(bytes_of("peer content"));

    auto mismatch = blobs->put_checked(bytes_of("other content"), right);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, BlobErrorKind::KeyMismatch);
    // The refused bytes must not be left under the key they claimed, and the same key must still
    // accept the right content further down.
    EXPECT_FALSE(blobs->has(right));

    auto invalid = blobs->put_checked(bytes_of("peer content"), "not-a-key");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind, BlobErrorKind::InvalidKey);

    auto stored = blobs->put_checked(bytes_of("peer content"), right);
    ASSERT_TRUE(stored);
    EXPECT_EQ(blobs->get(right), bytes_of("peer content"));
}

TEST(FsBlobStore, EvictsOnlyUnreferencedBlobs)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir.path());
    auto kept = blobs->put(bytes_of("kept")).value();
    auto dropped = blobs->put(bytes_of("dropped")).value();

    std::vector<std::string> referenced { kept };
    auto evicted = blobs->evict_unreferenced(referenced);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->blobs, 1u);
    // The 7 bytes of "dropped" are reported and taken off the running total, which leaves the 4
    // bytes of "kept".
    EXPECT_EQ(evicted->bytes, 7u);
    EXPECT_TRUE(blobs->has(kept));
    EXPECT_FALSE(blobs->has(dropped));
    EXPECT_EQ(blobs->blob_count(), 1u);
    EXPECT_EQ(blobs->total_bytes(), 4u);
}

TEST(FsBlobStore, LeftoverTemporaryFilesAreRemovedAtOpen)
{
    test_support::TempDir dir;
    // The returned store is dropped at once, so the stray file is written while no store is open
    // and the next open has to deal with it.
    make_store(dir.path());
    test_support::write_file(dir.path() / "tmp" / "put-1-0.tmp", "half a blo");
    auto blobs = make_store(dir.path());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    EXPECT_EQ(blobs->blob_count(), 0u);
}

TEST(FsBlobStore, AWriterKilledMidPutLeavesNoPartialBlob)
{
    test_support::TempDir dir;
    make_store(dir.path());
    // The child never leaves its loop, so it does not run the checks below or the rest of the test
    // program.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes 4 MB blobs until it is killed, most likely inside a write.
        auto blobs = FsBlobStore::create(dir.path(), {});
        std::vector<std::uint8_t> bytes(4 << 20);
        for (std::uint32_t i = 0;; ++i) {
            // The counter goes into the first four bytes to give each blob its own key. With equal
            // content, later puts would find the blob already stored and might write nothing for
            // the kill to interrupt.
            std::memcpy(bytes.data(), &i, sizeof i);
            (void)(*blobs)->put(bytes);
        }
    }
    // Until a first blob is in place, so that the kill lands among puts.
    for (int i = 0; i < 5000 && make_store(dir.path())->blob_count() == 0; ++i)
        ::usleep(1000);
    ::usleep(3000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Opened after waitpid() has reaped the child, so no writer is left to change the directory
    // while it is being checked. SIGKILL cannot be caught, so the child had no chance to tidy up;
    // this open has to.
    auto blobs = make_store(dir.path());
    ASSERT_GT(blobs->blob_count(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    std::size_t whole = 0;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(dir.path() / "blobs")) {
        if (!entry.is_regular_file())
            continue;
        auto key = entry.path().filename().string();
        auto bytes = blobs->get(key);
        // get() compares content with key, so a half-written file under a final name would come
        // back as nullopt here.
        ASSERT_TRUE(bytes) << key << " is under its key but is not its content";
        EXPECT_EQ(bytes->size(), 4u << 20);
        ++whole;
    }
    // Ties the store's own count to the files on disk: no file goes uncounted and no counted blob
    // is missing.
    EXPECT_EQ(whole, blobs->blob_count());
}

TEST(FsBlobStore, SniffsImageDimensionsFromTheLeadingBytes)
{
    // The start of a PNG: signature and an IHDR chunk for 3 × 2 pixels.
    std::vector<std::uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0,
        0, 3, 0, 0, 0, 2, 8, 6, 0, 0, 0, 0, 0, 0, 0 };
    test_support::TempDir dir;
    auto blobs = make_store(dir.path());
    auto sniffed = blobs->sniff(png);
    EXPECT_EQ(sniffed.width, 3u);
    EXPECT_EQ(sniffed.height, 2u);
    auto text = blobs->sniff(bytes_of("just some text"));
    // 0 × 0 is the answer for bytes that are not a known image; there is no error to check.
    EXPECT_EQ(text.width, 0u);
    EXPECT_EQ(text.height, 0u);
}

TEST(FsBlobStore, DefaultRootFollowsXdgDataHomeThenHome)
{
    {
        // Each environment lives in its own block, so it is undone before the next one is set.
        test_support::ScopedEnv env { { "XDG_DATA_HOME", "/data/home" }, { "HOME", "/home/ada" } };
        EXPECT_EQ(FsBlobStore::default_root(), std::filesystem::path("/data/home/vuma-store"));
    }
    {
        test_support::ScopedEnv env { { "XDG_DATA_HOME", std::nullopt }, { "HOME", "/home/ada" } };
        EXPECT_EQ(FsBlobStore::default_root(), std::filesystem::path("/home/ada/.local/share/vuma-store"));
    }
    {
        // A relative XDG path is invalid by the base-directory rules.
        test_support::ScopedEnv env { { "XDG_DATA_HOME", "relative" }, { "HOME", "/home/ada" } };
        EXPECT_EQ(FsBlobStore::default_root(), std::filesystem::path("/home/ada/.local/share/vuma-store"));
    }
}

TEST(GlobalStore, HoldsTheInstalledStore)
{
    test_support::TempDir dir;
    auto blobs = make_store(dir.path());
    store::set_store(blobs);
    EXPECT_EQ(store::installed_store().get(), blobs.get());
    // Empties the slot again, so that tests running later in this process do not find a store
    // whose directory is gone.
    store::set_store(nullptr);
    EXPECT_EQ(store::installed_store(), nullptr);
}

} // namespace
