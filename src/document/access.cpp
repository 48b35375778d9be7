/*
 * Typed access to the values of a crdt::Document, built on its get, put and remove. Readers turn a
 * missing key or a value of the wrong type into an empty string, zero, false or no object, so
 * callers need not tell damaged data from absent data. Writers first look at what is stored, leave
 * it alone when it already fits, and report a failed change as an Error.
 */
#include "src/document/access.h"

#include <cmath>
#include <limits>

namespace document {

namespace {

// Joins several lambdas into one callable, so that std::visit picks among them by overload
// resolution.
template <typename... Ts>
struct Overload : Ts... {
    using Ts::operator()...;
};

constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturate(double number)
{
    // NaN fails both range comparisons below, so without this test it would reach the cast, which
    // is undefined for it.
    if (std::isnan(number))
        return 0;
    // 2^63 is the first double above the signed range; -2^63 is exact.
    if (number >= 9223372036854775808.0)
        return i64_max;
    if (number <= -9223372036854775808.0)
        return i64_min;
    // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(number);
}

// Reuses the object under the key only if it has the wanted type; anything else there, such as a
// string, gives way to a new empty object. The caller passes the error so that each ensure
// function reports its own.
Result<crdt::ObjId> ensure_object(crdt::Document& doc, crdt::ObjId obj, std::string_view key, crdt::ObjType type,
    Error error)
{
    if (auto existing = doc.get(obj, key)) {
        if (auto id = value_object(*existing, type))
            return *id;
    }
    auto created = doc.put_object(obj, key, type);
    if (!created)
        return base::unexpected(error);
    return *created;
}

} // namespace

// The view points into `value`, so it must not outlive it; get_str therefore moves the string out
// of its local value instead of calling this.
std::string_view value_str(crdt::Value const& value)
{
    if (auto const* text = std::get_if<std::string>(&value))
        return *text;
    return {};
}

std::int64_t value_i64(crdt::Value const& value)
{
    // The generic lambda takes every type without an exact match. A bool lands there, since
    // reaching a number would need a conversion, so true reads as 0.
    return std::visit(Overload {
                          [](std::int64_t number) { return number; },
                          [](std::uint64_t number) {
                              // Clamps instead of wrapping: 2^63 becomes 2^63 - 1, not a negative
                              // number.
                              return number > static_cast<std::uint64_t>(i64_max) ? i64_max
                                                                                  : static_cast<std::int64_t>(number);
                          },
                          [](double number) { return saturate(number); },
                          [](crdt::Counter counter) { return counter.value; },
                          [](crdt::Timestamp timestamp) { return timestamp.millis; },
                          [](auto const&) { return std::int64_t { 0 }; },
                      },
        value);
}

bool value_bool(crdt::Value const& value)
{
    // Numbers are not taken as flags: a stored 1 reads as false.
    auto const* flag = std::get_if<bool>(&value);
    return flag != nullptr && *flag;
}

std::optional<crdt::ObjId> value_object(crdt::Value const& value, crdt::ObjType type)
{
    auto const* ref = std::get_if<crdt::ObjRef>(&value);
    if (ref == nullptr || ref->type != type)
        return std::nullopt;
    return ref->id;
}

std::string get_str(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    auto value = doc.get(obj, key);
    if (!value)
        return {};
    if (auto* text = std::get_if<std::string>(&*value))
        return std::move(*text);
    return {};
}

std::int64_t get_i64(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    auto value = doc.get(obj, key);
    return value ? value_i64(*value) : 0;
}

bool get_bool(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    auto value = doc.get(obj, key);
    return value && value_bool(*value);
}

std::string get_text(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    // Reads a Text object only. A plain string under the key gives an empty result here, just as a
    // Text object does in get_str.
    auto text = get_text_obj(doc, obj, key);
    return text ? doc.text(*text) : std::string {};
}

std::optional<crdt::ObjId> get_map(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    auto value = doc.get(obj, key);
    return value ? value_object(*value, crdt::ObjType::Map) : std::nullopt;
}

std::optional<crdt::ObjId> get_list(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    auto value = doc.get(obj, key);
    return value ? value_object(*value, crdt::ObjType::List) : std::nullopt;
}

std::optional<crdt::ObjId> get_text_obj(crdt::Document const& doc, crdt::ObjId obj, std::string_view key)
{
    auto value = doc.get(obj, key);
    return value ? value_object(*value, crdt::ObjType::Text) : std::nullopt;
}

Result<crdt::ObjId> ensure_map(crdt::Document& doc, crdt::ObjId obj, std::string_view key)
{
    return ensure_object(doc, obj, key, crdt::ObjType::Map, Error::PutMap);
}

Result<crdt::ObjId> ensure_list(crdt::Document& doc, crdt::ObjId obj, std::string_view key)
{
    return ensure_object(doc, obj, key, crdt::ObjType::List, Error::PutList);
}

Result<crdt::ObjId> ensure_text(crdt::Document& doc, crdt::ObjId obj, std::string_view key)
{
    return ensure_object(doc, obj, key, crdt::ObjType::Text, Error::PutText);
}

Result<void> put_if_changed(crdt::Document& doc, crdt::ObjId map, std::string_view key, crdt::ScalarValue value)
{
    if (auto current = doc.get(map, key)) {
        bool same = std::visit(
            [&](auto const& wanted) {
                using T = std::decay_t<decltype(wanted)>;
                // Type and value must both match: a stored signed 5 differs from a wanted unsigned
                // 5 and is written again. An object under the key never equals a scalar, so it is
                // overwritten. NaN never equals itself, so it is put each time.
                auto const* stored = std::get_if<T>(&*current);
                return stored != nullptr && *stored == wanted;
            },
            value);
        if (same)
            return {};
    }
    if (!doc.put(map, key, std::move(value)))
        return base::unexpected(Error::Put);
    return {};
}

Result<void> remove_key(crdt::Document& doc, crdt::ObjId map, std::string_view key)
{
    // A key that is already absent counts as success, so removing twice is no error.
    if (!doc.get(map, key))
        return {};
    if (!doc.remove(map, key))
        return base::unexpected(Error::Remove);
    return {};
}

} // namespace document
