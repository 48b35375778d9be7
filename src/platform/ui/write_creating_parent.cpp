/*
 * Runs one write from start to finish: check the path, make the parent directories, open with
 * truncation, loop over the bytes, sync, close. The first step to fail ends the call with its own
 * message. Old contents are gone once the open succeeds, so a later failure can leave a partial
 * file.
 */
#include "src/platform/ui/write_creating_parent.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace zuda_duroda_varo {

base::Result<void, std::string> write_creating_parent(std::filesystem::path const& path,
    std::span<std::uint8_t const> bytes)
{
    // A path such as "a/b/" has no file name and is refused before any directory is made.
    if (path.empty() || !path.has_filename())
        return base::unexpected("cannot write \"" + path.string() + "\": not a file path");
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return base::unexpected("cannot create \"" + path.parent_path().string() + "\": " + ec.message());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return base::unexpected("cannot write \"" + path.string() + "\": " + std::strerror(errno));
    std::size_t written = 0;
    // One write may take fewer bytes than asked: of 10, if 4 go out, the next call starts at
    // offset 4 with 6 left. An empty span skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Taken before close, which may change errno.
            std::string reason = n < 0 ? std::strerror(errno) : "short write";
            ::close(fd);
            return base::unexpected("cannot write \"" + path.string() + "\": " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    int synced = ::fsync(fd);
    int closed = ::close(fd);
    if (synced != 0 || closed != 0)
        return base::unexpected("cannot write \"" + path.string() + "\": " + std::strerror(errno));
    return {};
}

} // namespace zuda_duroda_varo
