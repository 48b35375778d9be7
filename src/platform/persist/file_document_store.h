#pragma once

// The document kept in one file: a compact save followed by the chunks that
// each frame appended. See document_store.h for the guarantees.

#include "src/platform/persist/document_store.h"
#include "src/platform/persist/file_lock.h"

#include <optional>

namespace persist {

class FileDocumentStore final : public DocumentStore {
public:
    // Opens or creates the document at `path`, holding its lock for the
    // store's life. When the file does not exist yet and `migrate_from` names
    // a readable document file, that document is copied to `path` first (the
    // old file is left as it is).
    static base::Result<std::unique_ptr<FileDocumentStore>, StoreError> create(std::filesystem::path const& path,
        Options const& options, std::optional<std::filesystem::path> const& migrate_from = std::nullopt);

    ~FileDocumentStore() override;

    crdt::Document& document() override { return m_document; }
    std::filesystem::path const& path() const override { return m_path; }
    base::Result<void, StoreError> save_frame() override;
    base::Result<void, StoreError> compact() override;
    base::Result<void, StoreError> close() override;

private:
    FileDocumentStore(std::filesystem::path path, Options options, FileLock lock, crdt::Document document, int fd,
        std::size_t file_bytes, std::size_t base_bytes, std::size_t replayed_changes);

    base::Result<void, StoreError> append(std::span<std::uint8_t const> chunk);
    // Appends the changes not yet on disk, if any.
    base::Result<void, StoreError> append_unsaved();
    bool tail_too_large() const;
    void ensure_open(char const* operation) const;
    StoreError io_error(std::string const& what, int error) const;

    std::filesystem::path m_path;
    Options m_options;
    std::optional<FileLock> m_lock; // released by close()
    crdt::Document m_document;
    int m_fd = -1;                // append descriptor of the current file
    std::size_t m_base_bytes = 0; // size of the file's full save (what follows it is the appended tail)
    std::size_t m_file_bytes = 0; // size of the file known to be good
    // Set when a write failed: the file may lack changes the document already
    // counts as saved, so the next save rewrites the whole file instead of
    // appending after a possibly damaged tail.
    bool m_needs_rewrite = false;
    // Set when opening replayed so many changes that the file is worth
    // saving anew (with a state) when the store closes.
    bool m_stale_base = false;
    bool m_closed = false;
};

} // namespace persist
