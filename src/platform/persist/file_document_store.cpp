#include "src/platform/persist/file_document_store.h"

#include "src/platform/base/atomic_file.h"
#include "src/platform/persist/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace persist {

namespace {

// Chat history is private: new document files are readable by their owner only.
constexpr mode_t new_file_mode = 0600;

std::filesystem::path temp_path_for(std::filesystem::path const& path)
{
    auto temp = path;
    temp += ".tmp";
    return temp;
}

StoreError make_io_error(std::string const& what, std::filesystem::path const& path, int error)
{
    return StoreError { OpenError::InputOutput, "Cannot " + what + " " + path.string() + ": " + error_text(error) };
}

// Replaces `path` with `bytes` atomically (temporary file, fsync, rename,
// fsync of the folder). Returns the new file opened for appending; when the
// rename did not happen, `path` is as it was before.
base::Result<int, StoreError> write_replacement(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    auto written = base::write_file_atomically(path, bytes,
        { .mode = new_file_mode, .temp_path = temp_path_for(path) });
    if (!written) {
        auto const& error = written.error();
        if (error.replaced())
            return base::unexpected(make_io_error("sync the folder of", path, error.error));
        return base::unexpected(
            make_io_error("write", error.step == base::FileStep::Create ? error.path : path, error.error));
    }
    // Only this store writes the file, under its lock, so what is at `path`
    // now is what was just written.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return base::unexpected(make_io_error("open", path, errno));
    return fd;
}

StoreError load_error(std::filesystem::path const& path, crdt::LoadError error)
{
    std::string reason;
    switch (error) {
    case crdt::LoadError::BadMagic:
    case crdt::LoadError::Empty:
        reason = "is not a vuma document file";
        break;
    case crdt::LoadError::UnsupportedVersion:
        reason = "was written by a newer version of the application";
        break;
    case crdt::LoadError::BadChecksum:
    case crdt::LoadError::Corrupt:
        reason = std::string("is damaged (") + crdt::describe(error) + ")";
        break;
    }
    return StoreError { OpenError::NotADocument,
        "The file " + path.string() + " " + reason + "; it was left untouched" };
}

struct LoadedFile {
    crdt::Document document;
    int fd = -1;
    std::size_t bytes = 0;
    std::size_t replayed_changes = 0;
    std::size_t state_end = 0;
};

// "20261215T121314Z": sorts by time and means the same in every time zone.
std::string utc_timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    char text[32] = "unknown-time";
    if (::gmtime_r(&now, &utc))
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Writes `bytes` to a new file next to `path`, named after it with
// ".damaged-" and the time, and makes it durable (file and folder entry)
// before anything else happens to `path`. Never overwrites a file: a name
// that exists gets a number.
base::Result<std::filesystem::path, StoreError> keep_damaged_copy(std::filesystem::path const& path,
    std::span<std::uint8_t const> bytes)
{
    auto stem = path;
    stem += ".damaged-" + utc_timestamp();
    constexpr int max_attempts = 1000;
    for (int attempt = 1; attempt <= max_attempts; ++attempt) {
        auto copy = stem;
        if (attempt > 1)
            copy += "-" + std::to_string(attempt);
        int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return base::unexpected(make_io_error("write", copy, errno));
        int error = base::write_all(fd, bytes);
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0)
            error = base::fsync_directory(parent_dir_of(copy));
        if (error != 0) {
            // The original stays as it is, so a partial copy is only clutter.
            ::unlink(copy.c_str());
            return base::unexpected(make_io_error("write", copy, error));
        }
        return copy;
    }
    return base::unexpected(make_io_error("find a free name for", stem, EEXIST));
}

// "120 bytes at offset 4000, 35 bytes at offset 9000"
std::string describe_regions(std::span<crdt::SkippedRegion const> regions)
{
    std::string text;
    for (auto const& region : regions) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(region.size) + " bytes at offset " + std::to_string(region.offset);
    }
    return text;
}

// Reads the document at `path` through `fd` (owned by the caller until this
// returns a value), cutting a torn tail off the file. A file with damage
// before good chunks is first copied aside as it is, then rewritten from
// what loaded. When no copy can be kept, the file is left untouched and the
// open fails: the user can free space or fix permissions and start again.
// Opening anyway would mean either rewriting the file without the damaged
// bytes, which may be all that is left of some changes, or appending after
// them, and the next compaction would drop them just the same.
base::Result<LoadedFile, StoreError> load_file(std::filesystem::path const& path, int fd)
{
    auto file = std::make_shared<MappedFile>();
    if (int error = map_file(fd, *file); error != 0)
        return base::unexpected(make_io_error("read", path, error));
    std::span<std::uint8_t const> bytes = file->bytes();

    // The document keeps referring to the compressed history in the mapped
    // file instead of copying it. Only this store writes the file (under its
    // lock), and only ever appends to it, cuts a torn tail after what loaded,
    // or replaces it by a rename, which leaves the mapped file as it was.
    auto loaded = crdt::Document::load(bytes, file);
    if (!loaded)
        return base::unexpected(load_error(path, loaded.error()));
    auto& result = *loaded;
    if (!result.skipped.empty()) {
        // Not what a crash leaves: the file was damaged after it was
        // written. Keep the bytes for whoever can recover more from them,
        // then rewrite the file so that later appends follow good chunks.
        std::string damage = describe_regions(result.skipped);
        if (result.truncated_tail)
            damage += ", and an unfinished end at offset " + std::to_string(result.valid_bytes);
        auto copy = keep_damaged_copy(path, bytes);
        if (!copy)
            return base::unexpected(StoreError { OpenError::InputOutput,
                "The file " + path.string() + " is damaged (" + damage + ") and no copy of it could be kept ("
                    + copy.error().message + "); it was left untouched" });
        auto saved = result.document.save();
        auto new_fd = write_replacement(path, saved);
        if (!new_fd)
            return base::unexpected(StoreError { OpenError::InputOutput,
                "The file " + path.string() + " is damaged (" + damage + "); a copy of it as it was is kept at "
                    + copy->string() + ", but rewriting it failed: " + new_fd.error().message });
        ::close(fd);
        file->release_pages();
        std::fprintf(stderr,
            "vuma: the document file %s was damaged; skipped %s. %zu change(s) depend on what was lost there and "
            "wait until a peer sends the missing ones. The file as it was is kept at %s; the document file was "
            "rewritten from what could be read.\n",
            path.c_str(), damage.c_str(), result.document.queued_changes(), copy->c_str());
        return LoadedFile { std::move(result.document), *new_fd, saved.size(), 0, saved.size() };
    }
    if (result.truncated_tail) {
        // The last append was cut short by a crash; its frame was never
        // reported saved. Cut it off so that later appends follow good chunks.
        if (::ftruncate(fd, static_cast<off_t>(result.valid_bytes)) != 0 || ::fsync(fd) != 0) {
            int error = errno;
            return base::unexpected(make_io_error("repair", path, error));
        }
    }
    // What the document refers to in the file is read again only when a
    // peer asks for old changes or a compaction copies them.
    file->release_pages();
    return LoadedFile { std::move(result.document), fd, result.valid_bytes, result.replayed_changes, result.state_end };
}

// Carries the document at `source` over to `target` when `source` is a
// readable document. Holds the source's lock while reading, so a running old
// instance cannot be copied mid-write.
base::Result<void, StoreError> migrate(std::filesystem::path const& source, std::filesystem::path const& target)
{
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(source, ignored))
        return {};
    auto source_lock = TRY(FileLock::create(source));
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<std::uint8_t> bytes;
    int error = read_all(fd, bytes);
    ::close(fd);
    if (error != 0)
        return {};
    auto loaded = crdt::Document::load(bytes);
    // An unreadable old file is left where it is for the user to inspect; it
    // holds nothing this store could carry over.
    if (!loaded)
        return {};
    auto saved = loaded->document.save();
    int new_fd = TRY(write_replacement(target, saved));
    ::close(new_fd);
    return {};
}

} // namespace

base::Result<std::unique_ptr<FileDocumentStore>, StoreError> FileDocumentStore::create(
    std::filesystem::path const& path, Options const& options, std::optional<std::filesystem::path> const& migrate_from)
{
    auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return base::unexpected(StoreError { OpenError::InputOutput,
                "Cannot create the folder " + parent.string() + ": " + error.message() });
    }

    auto lock = TRY(FileLock::create(path));
    // A temporary file left by a compaction that crashed is incomplete by
    // definition: the rename never happened.
    ::unlink(temp_path_for(path).c_str());

    auto open_existing = [&path](int& open_error) {
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        open_error = fd < 0 ? errno : 0;
        return fd;
    };
    int open_error = 0;
    int fd = open_existing(open_error);
    if (open_error == ENOENT && migrate_from) {
        TRY(migrate(*migrate_from, path));
        fd = open_existing(open_error);
    }
    if (fd < 0 && open_error != ENOENT)
        return base::unexpected(make_io_error("open", path, open_error));

    struct stat info { };
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return base::unexpected(make_io_error("open", path, error));
    }
    if (fd >= 0 && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return base::unexpected(StoreError { OpenError::NotADocument,
            "The file " + path.string() + " is not a regular file; it was left untouched" });
    }
    bool empty_file = fd >= 0 && info.st_size == 0;
    if (fd < 0 || empty_file) {
        // No document yet (an empty file holds none either): start one and
        // put it on disk at once, so that later frames only append.
        if (fd >= 0)
            ::close(fd);
        crdt::Document document;
        auto bytes = document.save();
        int new_fd = TRY(write_replacement(path, bytes));
        return std::unique_ptr<FileDocumentStore>(new FileDocumentStore(path, options, std::move(lock),
            std::move(document), new_fd, bytes.size(), bytes.size(), 0));
    }

    auto loaded = load_file(path, fd);
    if (!loaded) {
        ::close(fd);
        return base::unexpected(std::move(loaded).error());
    }
    return std::unique_ptr<FileDocumentStore>(new FileDocumentStore(path, options, std::move(lock),
        std::move(loaded->document), loaded->fd, loaded->bytes, loaded->state_end, loaded->replayed_changes));
}

FileDocumentStore::FileDocumentStore(std::filesystem::path path, Options options, FileLock lock,
    crdt::Document document, int fd, std::size_t file_bytes, std::size_t base_bytes, std::size_t replayed_changes)
    : m_path(std::move(path))
    , m_options(options)
    , m_lock(std::move(lock))
    , m_document(std::move(document))
    , m_fd(fd)
    // What earlier sessions appended after the full save is tail too: the
    // limit applies to all of it.
    , m_base_bytes(std::min(base_bytes, file_bytes))
    , m_file_bytes(file_bytes)
    // A file without a usable state replays its whole history at every
    // open; a few thousand changes cost tens of milliseconds.
    , m_stale_base(base_bytes == 0 && replayed_changes > 4000)
{
}

FileDocumentStore::~FileDocumentStore()
{
    if (m_closed)
        return;
    // The framework closes the store at shutdown; when it could not, keep at
    // least what the last frame changed. A failure here has nobody to tell.
    (void)save_frame();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileDocumentStore::ensure_open(char const* operation) const
{
    if (m_closed)
        base::stop(operation);
}

StoreError FileDocumentStore::io_error(std::string const& what, int error) const
{
    return make_io_error(what, m_path, error);
}

base::Result<void, StoreError> FileDocumentStore::append(std::span<std::uint8_t const> chunk)
{
    int error = base::write_all(m_fd, chunk);
    if (error == 0 && ::fdatasync(m_fd) != 0)
        error = errno;
    if (error != 0) {
        // Take back whatever part of the chunk reached the file; if even that
        // fails, the rewrite on the next save replaces the file anyway.
        (void)::ftruncate(m_fd, static_cast<off_t>(m_file_bytes));
        m_needs_rewrite = true;
        return base::unexpected(io_error("save to", error));
    }
    m_file_bytes += chunk.size();
    return {};
}

base::Result<void, StoreError> FileDocumentStore::save_frame()
{
    ensure_open("DocumentStore::save_frame after close");
    if (m_needs_rewrite)
        return compact();
    TRY(append_unsaved());
    if (tail_too_large())
        return compact();
    return {};
}

base::Result<void, StoreError> FileDocumentStore::append_unsaved()
{
    auto chunk = m_document.save_incremental();
    if (chunk.empty())
        return {};
    return append(chunk);
}

bool FileDocumentStore::tail_too_large() const
{
    constexpr std::size_t smallest_limit = 64 << 10;
    std::size_t limit = std::min(std::max(m_base_bytes / 8, smallest_limit), m_options.compact_tail_bytes);
    return m_file_bytes - m_base_bytes > limit;
}

base::Result<void, StoreError> FileDocumentStore::compact()
{
    ensure_open("DocumentStore::compact after close");
    // save() also marks everything as saved for save_incremental(); until the
    // new file is in place the disk lacks those changes, hence the flag.
    m_needs_rewrite = true;
    auto bytes = m_document.save();
    auto fd = TRY(write_replacement(m_path, bytes));
    ::close(m_fd);
    m_fd = fd;
    m_base_bytes = m_file_bytes = bytes.size();
    m_needs_rewrite = false;
    m_stale_base = false;
    return {};
}

base::Result<void, StoreError> FileDocumentStore::close()
{
    ensure_open("DocumentStore::close twice");
    auto saved = [&]() -> base::Result<void, StoreError> {
        // A tail past the limit is left for the next session to compact:
        // it costs that open a little replaying, while compacting here
        // would make this quit cost as much as the document is large.
        if (m_needs_rewrite || m_stale_base)
            TRY(compact());
        else
            TRY(append_unsaved());
        return {};
    }();
    ::close(m_fd);
    m_fd = -1;
    m_closed = true;
    m_lock.reset();
    return saved;
}

} // namespace persist
