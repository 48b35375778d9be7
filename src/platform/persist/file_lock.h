#pragma once

// An advisory lock that says "this document file is in use", held by one
// store at a time across processes.
//
// The lock lives on a sidecar file (the document's name plus ".lock") rather
// than on the document itself, because compaction replaces the document file
// by rename and a lock on the old inode would no longer guard the new one.
// The kernel drops the lock when the holder dies, so a crash never leaves a
// stale lock behind. The sidecar file is never deleted: deleting it would let
// two processes hold locks on different inodes of the same name.

#include "src/platform/base/result.h"
#include "src/platform/persist/document_store.h"

#include <filesystem>

namespace persist {

class FileLock {
public:
    // Takes the lock for `document` without waiting. Locked when another
    // holder exists (in this or another process), Io when the sidecar cannot
    // be created.
    static base::Result<FileLock, StoreError> create(std::filesystem::path const& document);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;
    ~FileLock();

    static std::filesystem::path lock_path_for(std::filesystem::path const& document);

private:
    explicit FileLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

} // namespace persist
