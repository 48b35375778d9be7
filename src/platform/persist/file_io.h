#pragma once

// Thin POSIX file helpers for the document store. Each returns 0 or an errno
// value; none throws. Descriptors are owned by the caller. Writing is in
// src/platform/base/atomic_file.h.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace persist {

// Reads the whole file from offset 0.
int read_all(int fd, std::vector<std::uint8_t>& out);

// A whole file mapped read-only: reading a large document this way costs no
// copy into fresh memory, which the kernel would first have to zero page by
// page. The view stays valid while the object lives.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;

    std::span<std::uint8_t const> bytes() const { return { m_data, m_size }; }
    // Lets go of the pages read so far: they stay in the page cache and
    // come back on the next read, but no longer count as this process's.
    void release_pages() const;

private:
    friend int map_file(int fd, MappedFile& out);
    std::uint8_t const* m_data = nullptr;
    std::size_t m_size = 0;
};

// Maps the whole file (an empty file maps to an empty view).
int map_file(int fd, MappedFile& out);

// The directory holding `file` ("." for a bare file name).
std::filesystem::path parent_dir_of(std::filesystem::path const& file);

// A one-line description of an errno value.
std::string error_text(int error);

} // namespace persist
