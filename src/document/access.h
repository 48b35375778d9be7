#pragma once

// Typed access to the objects of the workspace document.
//
// Getters never fail: a missing key, a value of another kind or a dead object
// reads as the default (empty string, 0, false, nothing). Ensuring helpers
// return the child object of the wanted kind under a key, creating it when the
// key is missing or holds anything else (which is replaced); an existing
// object of the right kind is returned without any write.

#include "src/document/error.h"
#include "src/platform/crdt/document.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace document {

// Root keys of the workspace document.
namespace root_key {
inline constexpr std::string_view workspaces = "workspaces";
inline constexpr std::string_view categories = "categories";
inline constexpr std::string_view channels = "channels";
inline constexpr std::string_view messages = "messages";
inline constexpr std::string_view users = "users";
inline constexpr std::string_view drafts = "drafts";
inline constexpr std::string_view voice = "voice";
inline constexpr std::string_view read = "read";
inline constexpr std::string_view seeded = "seeded";
} // namespace root_key

std::string get_str(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);
// Integer, unsigned, counter and timestamp scalars as they are (unsigned
// values above the signed range saturate); floating point converted with
// saturation, NaN as 0.
std::int64_t get_i64(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);
bool get_bool(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);
// The content of a text object; a plain string under the key reads as empty.
std::string get_text(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);
std::optional<crdt::ObjId> get_map(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);
std::optional<crdt::ObjId> get_list(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);
std::optional<crdt::ObjId> get_text_obj(crdt::Document const& doc, crdt::ObjId obj, std::string_view key);

// The same conversions for a value already read (e.g. from map_entries()).
std::string_view value_str(crdt::Value const& value); // view into `value`
std::int64_t value_i64(crdt::Value const& value);
bool value_bool(crdt::Value const& value);
std::optional<crdt::ObjId> value_object(crdt::Value const& value, crdt::ObjType type);

Result<crdt::ObjId> ensure_map(crdt::Document& doc, crdt::ObjId obj, std::string_view key);  // Error::PutMap
Result<crdt::ObjId> ensure_list(crdt::Document& doc, crdt::ObjId obj, std::string_view key); // Error::PutList
Result<crdt::ObjId> ensure_text(crdt::Document& doc, crdt::ObjId obj, std::string_view key); // Error::PutText

// Writes `value` under `key` only when the stored value differs (in kind or
// content), so repeating a write makes no change. Error::Put on rejection.
Result<void> put_if_changed(crdt::Document& doc, crdt::ObjId map, std::string_view key, crdt::ScalarValue value);

// Deletes `key` when present. Error::Remove on rejection.
Result<void> remove_key(crdt::Document& doc, crdt::ObjId map, std::string_view key);

} // namespace document
