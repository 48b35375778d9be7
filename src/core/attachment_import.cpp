/*
 * Turns a local path into stored bytes and the facts that describe them, or into a reason why that
 * failed. start_import_worker runs import_file on a detached thread and queues its outcome under
 * the caller's request number. import_file checks the path, opens it, checks the open file again,
 * reads it within the limit, stores the bytes and compares them with what the store gives back;
 * the first step that fails decides the outcome.
 */
#include "src/core/attachment_import.h"

#include "src/document/attachment.h"
#include "src/platform/store/global_store.h"
#include "src/platform/ui/text_renderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace core {

namespace {

constexpr char not_shareable[] = "file is not shareable or exceeds 32 MiB";

// Reads at most `limit` + 1 bytes, so that a file that grew past the limit
// is noticed without reading all of it. Nothing on a read error.
std::optional<std::vector<std::uint8_t>> read_bounded(int fd, std::uint64_t expected, std::uint64_t limit)
{
    std::vector<std::uint8_t> bytes;
    // Reserves room for the extra byte too, but never more than limit + 1, whatever size the file
    // reports.
    bytes.reserve(static_cast<std::size_t>(std::min(expected, limit) + 1));
    std::uint8_t buffer[1 << 16];
    while (bytes.size() <= limit) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before it transferred anything, so trying again loses
            // no data.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        // Trims the last chunk so that the total stops at limit + 1: with a limit of 12 and 10
        // bytes held, a chunk of 8 adds only 3.
        auto take = std::min<std::size_t>(static_cast<std::size_t>(n), limit + 1 - bytes.size());
        bytes.insert(bytes.end(), buffer, buffer + take);
    }
    return bytes;
}

// Closes the descriptor on every return path of import_file.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

ImportOutcome import_file(std::filesystem::path const& path, std::shared_ptr<store::BlobStore> const& blobs,
    std::optional<std::vector<std::string>> const& referenced)
{
    struct stat meta {};
    if (::stat(path.c_str(), &meta) != 0)
        return std::string("file is unavailable");
    if (!S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) > max_attachment_bytes)
        return std::string(not_shareable);

    // Non-blocking, so that a file swapped for a pipe after the check above
    // cannot hang the worker; the descriptor is checked again below.
    Fd file { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) };
    if (file.fd < 0)
        return std::string("could not read file");
    struct stat opened {};
    // Only the file type is checked again here; a size that changed since the first check is
    // caught by counting the bytes actually read.
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return std::string(not_shareable);
    auto bytes = read_bounded(file.fd, static_cast<std::uint64_t>(opened.st_size), max_attachment_bytes);
    if (!bytes)
        return std::string("could not read file");
    if (bytes->empty())
        return std::string("file is empty");
    if (bytes->size() > max_attachment_bytes)
        return std::string("file exceeds 32 MiB");

    ImportedFile imported;
    auto last = path.filename().string();
    imported.name = last.empty() ? std::string("file") : ui::valid_utf8(last);
    imported.size = bytes->size();
    imported.video = document::has_video_extension(imported.name);
    if (!blobs)
        return std::string("shared content store refused the attachment");
    auto sniffed = blobs->sniff(*bytes);
    imported.width = sniffed.width;
    imported.height = sniffed.height;

    auto key = blobs->put(*bytes);
    if (!key && key.error().kind == store::BlobErrorKind::StoreFull) {
        // A missing list means the keys in use are unknown, so nothing may be evicted; an empty
        // list means that none are in use.
        if (!referenced)
            return StoreFull { path };
        // Objects no message points at make room; nothing shows them.
        if (blobs->evict_unreferenced(*referenced))
            key = blobs->put(*bytes);
    }
    // Also reached when eviction failed or the second put did. StoreFull is not returned again in
    // that case, so one import cannot go round in circles.
    if (!key)
        return std::string("shared content store refused the attachment");
    auto back = blobs->get(*key);
    if (!back || *back != *bytes)
        return std::string("shared byte verification failed");
    imported.key = std::move(*key);
    return imported;
}

void start_import_worker(std::shared_ptr<ImportQueue> queue, std::filesystem::path path, std::uint64_t request,
    std::optional<std::vector<std::string>> referenced, std::function<void()> done)
{
    std::thread([queue = std::move(queue), path = std::move(path), request, referenced = std::move(referenced),
                    done = std::move(done)] {
        // The result has to be queued before `done` wakes the loop, or the loop could find the
        // queue still empty.
        queue->put({ request, import_file(path, store::installed_store(), referenced) });
        if (done)
            done();
    }).detach();
}

} // namespace core
