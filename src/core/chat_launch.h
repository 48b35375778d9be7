#pragma once

// What the program hands the framework: its identity, hooks, the factory of
// the application object and the screenshot scenes.

#include "src/platform/shell/launch_description.h"
#include "src/platform/store/fs_blob_store.h"

#include <array>

namespace core {

inline constexpr char const* app_id = "so.vuma.chat";

inline constexpr std::array<char const*, 21> screenshot_scene_names { "narrow", "history", "compact", "starter",
    "people", "thread-narrow", "collaboration", "context", "msgmenu", "attach", "attach-loading", "attach-error",
    "edit", "composer", "call", "share", "floating-call-attached", "floating-call", "floating-call-hover",
    "floating-call-returning", "floating-call-returned" };

// The shared-content store's limits, passed to it unchanged; the last one
// bounds the keys tracked as wanted or known (blob_registry.h).
inline constexpr store::StoreLimits blob_store_limits { 33554432, 268435456, 8192, 16384 };

shell::LaunchDescription chat_launch_description();

// Creates the shared-content store at its default root and installs it for
// the process. Without it the program still runs; attachments then report
// that the store is unavailable.
void configure_blob_store();

} // namespace core
