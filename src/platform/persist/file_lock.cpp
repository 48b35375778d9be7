/*
 * Takes an exclusive flock on a sidecar file without waiting, and ties it to an object that owns
 * the descriptor. Moving hands the descriptor on and leaves -1 behind, so just one object closes
 * it and thereby ends the lock.
 */
#include "src/platform/persist/file_lock.h"

#include "src/platform/persist/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace persist {

std::filesystem::path FileLock::lock_path_for(std::filesystem::path const& document)
{
    auto lock = document;
    lock += ".lock";
    return lock;
}

base::Result<FileLock, StoreError> FileLock::create(std::filesystem::path const& document)
{
    auto lock_path = lock_path_for(document);
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int error = errno;
        return base::unexpected(StoreError { OpenError::InputOutput,
            "Cannot create the lock file " + lock_path.string() + ": " + error_text(error) });
    }
    // flock belongs to the open file description, so a second create for the same document fails
    // even within one process. An interrupting signal only repeats the attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because the close below may change errno.
        int error = errno;
        if (error == EINTR)
            continue;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return base::unexpected(StoreError { OpenError::Locked,
                "The document " + document.string() + " is in use by another running instance" });
        return base::unexpected(StoreError { OpenError::InputOutput,
            "Cannot lock the document " + document.string() + ": " + error_text(error) });
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // Assigning over a held lock gives that one up before taking the other's.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock()
{
    // Closing the last descriptor of the open file releases the flock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace persist
