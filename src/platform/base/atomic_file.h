#pragma once

// Replacing a file whole: the content goes to a temporary file that is synced
// and then renamed over the target, so a reader or a crash sees the old file
// or the new one, never a mix. Every module that keeps a file on disk writes
// it through here; each turns a FileError into its own message or outcome.

#include "src/platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace base {

// The step of a file write that failed.
enum class FileStep {
    CreateFolder, // creating missing parent folders
    Create,       // creating the temporary file
    Write,        // writing (or closing) the temporary file
    Sync,         // syncing the temporary file
    Rename,       // renaming it over the target
    SyncFolder,   // syncing the folder: the new file is already in place
};

struct FileError {
    FileStep step = FileStep::Write;
    // What the step acted on: the folder, the temporary file or the target.
    std::filesystem::path path;
    int error = 0; // an errno value

    // The new content is in place, only not yet durable: the rename worked
    // and syncing the folder entry failed.
    bool replaced() const { return step == FileStep::SyncFolder; }

    // One line: "cannot write /data/peers.json.tmp: No space left on device".
    std::string message() const;
};

struct AtomicWriteOptions {
    // Permissions of the new file; the umask still narrows them, never widens.
    mode_t mode = 0644;
    bool create_parents = false;
    // Where the content is written before the rename; empty means the target
    // with ".tmp" appended. It must be on the target's file system. A stale
    // file there is removed first.
    std::filesystem::path temp_path;
};

// Replaces `path` with `bytes`: creates the parents when asked, writes the
// temporary file, syncs it, renames it over `path` and syncs the folder. On
// any failure before the rename the temporary file is removed and `path` is
// as it was.
Result<void, FileError> write_file_atomically(std::filesystem::path const& path, std::span<std::uint8_t const> bytes,
    AtomicWriteOptions const& options = {});
Result<void, FileError> write_file_atomically(std::filesystem::path const& path, std::string_view text,
    AtomicWriteOptions const& options = {});

// Writes every byte to `fd`, retrying short writes and interruptions. Returns
// 0 or an errno value.
int write_all(int fd, std::span<std::uint8_t const> bytes);

// Makes a rename or creation inside `dir` durable. Returns 0 or an errno value.
int fsync_directory(std::filesystem::path const& dir);

} // namespace base
