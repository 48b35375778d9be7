#pragma once

// The presets of the named screenshot scenes: each puts a fresh application
// object into the state its picture shows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

class ChatApp;
enum class SeedMode : std::uint8_t;

// What a scene's application object is created with: the first-run
// workspace for the starter scene, the demo workspaces for the others.
SeedMode scene_seed_mode(std::string_view scene);

// Applies the preset of `scene` (an unknown name or the empty name gets the
// default view) before the first pump.
void apply_scene_preset(ChatApp& app, std::string_view scene);

// Scene adjustments that need the lists of the first pump (queued texts,
// inline edits).
void apply_scene_after_pump(ChatApp& app, std::string_view scene);

// Scene adjustments that need the window's size (menus kept inside it).
void apply_scene_after_layout(ChatApp& app, std::string_view scene);

// Whether `scene` is a valid "floating-call-collapse-" name, and its number.
std::optional<unsigned> floating_collapse_amount(std::string_view scene);

} // namespace core
