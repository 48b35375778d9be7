#pragma once

// The per-user data directory: the workspace document and the local peer id.

#include <filesystem>
#include <optional>

namespace core {

inline constexpr char const* document_file_name = "workspace.automerge";
inline constexpr char const* peer_id_file_name = "peer-id";

// The data directory, first that applies: $VUMA_CHAT_DATA as given (even
// empty, which means the working directory); $XDG_DATA_HOME/vuma-chat;
// ~/.local/share/vuma-chat; nothing when no home directory is known. Reads the
// environment on every call and creates nothing.
std::optional<std::filesystem::path> chat_data_dir();

} // namespace core
