#pragma once

// Thin POSIX file helpers for the document store. Each returns 0 or an errno
// value; none throws. Descriptors are owned by the caller.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace persist {

// Writes every byte, retrying short writes and interruptions.
int write_all(int fd, std::span<std::uint8_t const> bytes);

// Reads the whole file from offset 0.
int read_all(int fd, std::vector<std::uint8_t>& out);

// Makes a rename or creation inside `dir` durable.
int fsync_directory(std::filesystem::path const& dir);

// The directory holding `file` ("." for a bare file name).
std::filesystem::path parent_dir_of(std::filesystem::path const& file);

// A one-line description of an errno value.
std::string error_text(int error);

} // namespace persist
