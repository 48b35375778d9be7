#pragma once

// Where the user's files go, by the XDG base-directory rules.

#include <filesystem>
#include <optional>

namespace base {

// $HOME when set and not empty, else the account database's home directory;
// nothing when neither knows one. Reads the environment on every call.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is absolute (relative values are ignored, as the
// rules require), else ~/.local/share; nothing without a home directory.
std::optional<std::filesystem::path> xdg_data_home();

} // namespace base
