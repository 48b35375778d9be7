/*
 * Reads or maps a whole file for a caller that keeps owning the descriptor, with failures handed
 * back as errno values. One path copies the bytes into a vector; the other puts a read-only
 * mapping into a movable owner, which unmaps it when destroyed or assigned over.
 */
#include "src/platform/persist/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace persist {

int read_all(int fd, std::vector<std::uint8_t>& out)
{
    out.clear();
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return errno;
    out.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        auto n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Zero from pread marks the end of the file, so the size from fstat only sets the
        // reservation and this loop decides how much is read.
        if (n == 0)
            return 0;
        out.insert(out.end(), buffer, buffer + n);
        offset += n;
    }
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        // The old mapping moves into a local, whose destructor unmaps it once the new one has been
        // taken over.
        MappedFile old(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void MappedFile::release_pages() const
{
    if (m_data)
        (void)::madvise(const_cast<std::uint8_t*>(m_data), m_size, MADV_DONTNEED);
}

int map_file(int fd, MappedFile& out)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return errno;
    out = MappedFile();
    // mmap rejects a length of zero, so an empty file succeeds with the null view just assigned.
    if (info.st_size == 0)
        return 0;
    auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED)
        return errno;
    out.m_data = static_cast<std::uint8_t const*>(data);
    out.m_size = size;
    return 0;
}

std::filesystem::path parent_dir_of(std::filesystem::path const& file)
{
    auto parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string error_text(int error)
{
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace persist
