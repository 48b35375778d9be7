#pragma once

// A reference from a message to a published resource ("chat.message" and its
// id, a label, optionally the part of the text that carries it). Stored in a
// message's "reference" key as the JSON text
//   {"kind":…,"id":…,"label":…,"span":{"start":…,"end":…,"unit":"Chars"|"Bytes"}|null}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace document {

enum class SpanUnit : std::uint8_t {
    Chars,
    Bytes,
};

struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    SpanUnit unit = SpanUnit::Chars;
    bool operator==(Span const&) const = default;
};

struct ResourceRef {
    std::string kind;
    std::string id;
    std::string label;
    std::optional<Span> span;
    bool operator==(ResourceRef const&) const = default;
};

// Compact JSON with the members in the order above; an absent span is null.
std::string resource_ref_to_json(ResourceRef const& ref);

// Parses the JSON form. Nothing for text that is empty, not JSON, or not an
// object with string "kind", "id", "label" and a valid (or null/absent) span.
std::optional<ResourceRef> resource_ref_from_json(std::string_view json);

} // namespace document
