/*
 * Judges atomic file writes by what they leave on disk. Each table row gets a fresh temporary
 * folder, prepares it if needed, makes one write and compares the folder's listing afterwards.
 * Rows that succeed also check content and mode; rows that fail must leave the listing as it was
 * and report the step and path that failed.
 */
#include "src/platform/base/atomic_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Folders are listed as well as files, so "x/y/z.png" yields three names. Sorting is needed
// because directory iteration has no set order, and expected lists must be sorted the same way. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(fs::path const& dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto const& entry : fs::recursive_directory_iterator(dir, ignored))
        names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(fs::path const& file)
{
    struct stat info { };
    // Keeps the permission bits and drops the file type. A file that cannot be examined gives 0.
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(AtomicFile, WritesOrReplacesWholeAndLeavesOnlyTheTarget)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const& dir)> before;
        std::string target;
        base::AtomicWriteOptions options;
        std::vector<std::string> files_after;
    };
    Case const cases[] = {
        { "new file", {}, "a", {}, { "a" } },
        { "replaces an existing file", [](fs::path const& d) { write_file(d / "a", "old and longer content"); }, "a",
            {}, { "a" } },
        { "private mode", {}, "key", { .mode = 0600 }, { "key" } },
        { "a stale, wider temporary file does not widen the mode",
            [](fs::path const& d) {
                // If the write reused this file with its mode, the rename would carry 0666 over to
                // the key. The name must also be gone from the final listing.
                write_file(d / "key.tmp", "stale");
                ::chmod((d / "key.tmp").c_str(), 0666);
            },
            "key", { .mode = 0600 }, { "key" } },
        { "creates parents", {}, "x/y/z.png", { .create_parents = true }, { "x", "x/y", "x/y/z.png" } },
        { "own temporary name", {}, "shot.png", { .temp_path = ".shot.png.partial" }, { "shot.png" } },
    };
    // The process mask can be read just by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    for (auto const& c : cases) {
        TempDir dir;
        if (c.before)
            c.before(dir.path());
        // A copy, since the rows are const and a relative temporary name has to be placed inside
        // this row's folder.
        auto options = c.options;
        if (!options.temp_path.empty())
            options.temp_path = dir / options.temp_path.string();
        auto target = dir / c.target;
        auto written = base::write_file_atomically(target, std::string_view("new content"), options);
        ASSERT_TRUE(written) << c.name << ": " << written.error().message();
        EXPECT_EQ(read_file(target), "new content") << c.name;
        // The mask still applies to the requested mode: with a mask of 022, 0600 stays 0600 while
        // 0666 would become 0644.
        EXPECT_EQ(mode_of(target), options.mode & ~mask) << c.name;
        EXPECT_EQ(names_in(dir.path()), c.files_after) << c.name;
    }
}

TEST(AtomicFile, FailuresNameTheStepAndLeaveNoTemporaryFile)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const& dir)> before;
        std::string target;
        base::AtomicWriteOptions options;
        base::FileStep step;
        std::string error_path; // relative to the test folder
    };
    // The path in the error depends on the step: creating names the temporary file, as in
    // "missing/a.tmp", while renaming names the target. The folder named "a" has a child because a
    // rename cannot replace a folder with a file.
    Case const cases[] = {
        { "missing parent folder", {}, "missing/a", {}, base::FileStep::Create, "missing/a.tmp" },
        { "a parent that is a file", [](fs::path const& d) { write_file(d / "file", "x"); }, "file/inside/a",
            { .create_parents = true }, base::FileStep::CreateFolder, "file/inside" },
        { "a folder in the target's place", [](fs::path const& d) { fs::create_directories(d / "a" / "child"); }, "a",
            {}, base::FileStep::Rename, "a" },
        { "no file name", {}, "dir/", {}, base::FileStep::Create, "dir/" },
    };
    for (auto const& c : cases) {
        TempDir dir;
        if (c.before)
            c.before(dir.path());
        // Listed after the preparation, so the row's own files are not taken for leftovers.
        auto before = names_in(dir.path());
        std::vector<std::uint8_t> const bytes { 1, 2, 3 };
        auto written = base::write_file_atomically(dir / c.target, bytes, c.options);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().step, c.step) << c.name;
        EXPECT_FALSE(written.error().replaced()) << c.name;
        EXPECT_NE(written.error().error, 0) << c.name;
        auto message = written.error().message();
        EXPECT_NE(message.find((dir / c.error_path).string()), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(names_in(dir.path()), before) << c.name;
    }
    // The rows join their target to the temporary folder, so a wholly empty path has to be tried
    // apart.
    EXPECT_FALSE(base::write_file_atomically("", std::string_view("x")));
}

} // namespace
