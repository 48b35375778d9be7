#pragma once

// Private helpers for reading JSON objects without exceptions: each returns
// nothing when the member is missing or of another type.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace document::json_fields {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses without throwing; a discarded value when the text is not JSON.
inline Json parse(std::string_view text)
{
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

// Compact text; invalid UTF-8 in strings is replaced instead of throwing.
inline std::string dump(OrderedJson const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline Json const* member(Json const& object, char const* name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> string_member(Json const& object, char const* name)
{
    Json const* value = member(object, name);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get_ref<std::string const&>();
}

inline std::optional<std::uint64_t> unsigned_member(Json const& object, char const* name)
{
    Json const* value = member(object, name);
    if (value == nullptr || !value->is_number_unsigned())
        return std::nullopt;
    return value->get<std::uint64_t>();
}

inline std::optional<std::int64_t> signed_member(Json const& object, char const* name)
{
    Json const* value = member(object, name);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

} // namespace document::json_fields
