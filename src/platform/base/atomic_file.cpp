/*
 * Replaces a file so that readers see either the old content or the complete new one. The bytes go
 * to a temporary file, which is synced, closed and renamed over the target, and then the folder is
 * synced so the new name survives a crash. Each failure names the step, the path and the errno
 * value; those before the rename leave the target as it was.
 */
#include "src/platform/base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace base {

namespace {

char const* verb(FileStep step)
{
    switch (step) {
    case FileStep::CreateFolder:
    case FileStep::Create:
        return "cannot create";
    case FileStep::Write:
        return "cannot write";
    case FileStep::Sync:
        return "cannot sync";
    case FileStep::Rename:
        return "cannot move into place";
    case FileStep::SyncFolder:
        return "cannot sync the folder of";
    }
    return "cannot write";
}

Unexpected<FileError> failed(FileStep step, std::filesystem::path const& path, int error)
{
    return unexpected(FileError { step, path, error });
}

} // namespace

std::string FileError::message() const
{
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling buffer.
    return std::string(verb(step)) + " " + path.string() + ": " + ::strerror_r(error, buffer, sizeof buffer);
}

Result<void, FileError> write_file_atomically(std::filesystem::path const& path, std::span<std::uint8_t const> bytes,
    AtomicWriteOptions const& options)
{
    // A path such as "data/" names no file to replace.
    if (!path.has_filename())
        return failed(FileStep::Create, path, EINVAL);
    std::filesystem::path folder = path.parent_path();
    if (options.create_parents && !folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return failed(FileStep::CreateFolder, folder, error.value());
    }
    std::filesystem::path temp = options.temp_path;
    // "notes.json" gets "notes.json.tmp" beside it. A temp_path chosen by the caller must be on
    // the same file system, since rename() cannot cross between two.
    if (temp.empty()) {
        temp = path;
        temp += ".tmp";
    }
    // A fresh file gets `mode` narrowed by the umask; a stale one would keep
    // whatever permissions it had, which may be wider than a key file's.
    ::unlink(temp.c_str());
    // O_EXCL makes the open fail if the name exists again after the unlink, so an existing file or
    // symbolic link is never written through.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0)
        return failed(FileStep::Create, temp, errno);
    // The error comes in as an argument, so it is read before unlink() can overwrite errno.
    auto give_up = [&](FileStep step, std::filesystem::path const& where, int error) {
        ::unlink(temp.c_str());
        return failed(step, where, error);
    };
    if (int error = write_all(fd, bytes); error != 0) {
        ::close(fd);
        return give_up(FileStep::Write, temp, error);
    }
    // Must come before the rename: otherwise a crash could leave the new name pointing at missing
    // data.
    if (::fsync(fd) != 0) {
        // Saved first because close() may change errno.
        int error = errno;
        ::close(fd);
        return give_up(FileStep::Sync, temp, error);
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0)
        return give_up(FileStep::Write, temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return give_up(FileStep::Rename, path, errno);
    // By now the new content is in place and the temporary name is gone, so there is nothing to
    // unlink. This error means the replacement may not outlast a crash, not that it failed to
    // happen. A bare file name has an empty parent, hence ".".
    if (int error = fsync_directory(folder.empty() ? std::filesystem::path(".") : folder); error != 0)
        return failed(FileStep::SyncFolder, path, error);
    return {};
}

Result<void, FileError> write_file_atomically(std::filesystem::path const& path, std::string_view text,
    AtomicWriteOptions const& options)
{
    return write_file_atomically(path, std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()),
        options);
}

int write_all(int fd, std::span<std::uint8_t const> bytes)
{
    std::size_t written = 0;
    // write() may take only part: if 4 of 10 bytes go out, the next round starts at offset 4 with
    // 6 left.
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal arrived before anything was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no errno; retrying could loop forever.
        if (n == 0)
            return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int fsync_directory(std::filesystem::path const& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is read before close() can replace it.
    int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace base
