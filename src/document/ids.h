#pragma once

// Generated identifiers: a prefix followed by a random UUID version 4 written
// as 32 lower-case hexadecimal digits without hyphens. Ids are compared as
// exact strings everywhere; fixed readable ids ("c_general") are valid too.

#include <string>
#include <string_view>

namespace document {

inline constexpr std::string_view message_id_prefix = "m_";
inline constexpr std::string_view channel_id_prefix = "c_";
inline constexpr std::string_view category_id_prefix = "cat_";
inline constexpr std::string_view user_id_prefix = "u_";

// `prefix` followed by 32 random lower-case hex digits (a UUID v4).
std::string new_id(std::string_view prefix);

} // namespace document
