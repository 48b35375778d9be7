#pragma once

// The persisted workspace document: one file in the data directory that the
// framework opens at start, appends each frame's changes to, and compacts.
//
// File safety: the file is held with an advisory lock for the store's life, so
// a second process gets OpenError::Locked instead of corrupting it. Changes of
// a frame are appended (and fsynced) after that frame; a crash loses at most
// the frame being written, and a torn tail is recovered on the next open.
// Damage that good chunks follow (no crash leaves that) is passed over: the
// file as it was is first kept next to it as "<name>.damaged-<UTC time>",
// then the file is rewritten from what loaded, and stderr says what was
// skipped. When that copy cannot be written the open fails and the file is
// left untouched. Compaction writes a temporary file, fsyncs it and renames
// it over the old one; it copies the compressed history as it was read and
// adds the document's current state, so its cost follows the size of the
// state, not the length of the history. A file that is not a document is never overwritten.
//
// Threads: used on the user-interface thread only.

#include "src/platform/base/result.h"
#include "src/platform/crdt/document.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace persist {

enum class OpenError {
    Locked,       // another process holds the file
    NotADocument, // the file exists but is not a document file
    InputOutput,  // the file or its directory cannot be created, read or written
};

struct StoreError {
    OpenError kind = OpenError::InputOutput;
    std::string message; // one line for the user, naming the file
};

// What the framework hands to the document-store hook: who is asking and how
// saving behaves. The hook passes both on unchanged.
struct AppKey {
    std::string app_id; // e.g. "so.vuma.chat"
};
struct Options {
    // Compact once the appended tail exceeds an eighth of the compacted part
    // (at least 64 KiB), or this many bytes when that is less. Opening
    // replays the tail change by change while the compacted part loads as a
    // whole, so the cap keeps opening fast however large the document; the
    // eighth keeps small documents from being rewritten every few frames.
    std::size_t compact_tail_bytes = 1 << 20;
};

class DocumentStore {
public:
    virtual ~DocumentStore() = default;

    virtual crdt::Document& document() = 0;
    virtual std::filesystem::path const& path() const = 0;

    // Commits pending ops and appends everything not yet on disk; compacts
    // when the tail has grown large. Called by the framework after each frame.
    virtual base::Result<void, StoreError> save_frame() = 0;
    // Rewrites the file as one compact save (atomic replace).
    virtual base::Result<void, StoreError> compact() = 0;
    // Appends what is not on disk yet and releases the lock. It compacts
    // only when the file needs it to open fast again (a write failed, or
    // the file held no state that loads without replaying the history: one
    // of an earlier version or one repaired after damage), not for a long
    // tail, which the next session compacts: quitting costs an append
    // however large the document. Called once at shutdown; the store must
    // not be used afterwards.
    virtual base::Result<void, StoreError> close() = 0;
};

// Opens (or creates) the document at `path`. When `path` does not exist yet but
// a document exists at the framework's default location (see `open`), that
// document is copied to `path` (the migration); the old file stays as it was,
// and one that cannot be read as a document is not carried over. Creates
// missing parent folders.
base::Result<std::unique_ptr<DocumentStore>, StoreError> open_migrating(AppKey const& app, Options const& options,
    std::filesystem::path const& path);

// The framework's default location of an application's document:
// $XDG_DATA_HOME (else ~/.local/share) / app id / "document.automerge", or,
// without a home, "document.automerge" in the working directory.
std::filesystem::path default_document_path(AppKey const& app);

// Opens (or creates) the document at the framework's default location:
// $XDG_DATA_HOME (else ~/.local/share) / app id / "document.automerge", or,
// without a home, "document.automerge" in the working directory.
base::Result<std::unique_ptr<DocumentStore>, StoreError> open(AppKey const& app, Options const& options);

// A store that keeps the document in memory only (screenshot scenes, tests).
std::unique_ptr<DocumentStore> in_memory();

} // namespace persist
