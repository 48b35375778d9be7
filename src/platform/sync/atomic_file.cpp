/*
 * Replaces a file by writing a sibling ending in .tmp, syncing it and renaming it over the target,
 * and reads files back whole. Failed means that the target was left as it was. The temporary name
 * is fixed for a given path, so two writers of one path must not overlap.
 */
#include "src/platform/sync/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace docsync {

WriteOutcome write_file_atomically(std::filesystem::path const& path, std::string_view content, mode_t mode)
{
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return WriteOutcome::Failed;
    // The umask may have narrowed the mode; a key file must not be wider.
    ::fchmod(fd, mode);
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t result = ::write(fd, content.data() + written, content.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return WriteOutcome::Failed;
        }
        // write may take only part of the data, so the loop goes on from where it stopped.
        written += static_cast<std::size_t>(result);
    }
    // Synced before the rename, so that a crash cannot leave the final name on content that never
    // reached the disk.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return WriteOutcome::Failed;
    }
    // Syncing the folder makes the rename durable; its failure is ignored because the new content
    // is already in place. A bare file name has an empty parent, hence ".".
    int directory = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return WriteOutcome::Written;
}

std::optional<std::string> read_small_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the fail bit on content and not on in, so it yields an empty string.
    if (in.bad())
        return std::nullopt;
    return content.str();
}

} // namespace docsync
