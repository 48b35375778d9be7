/*
 * Converts a message's resource reference to JSON text and back. Writing emits the same members
 * each time, with a null where there is no span. Reading is all or nothing: a missing or mistyped
 * required member makes the whole reference read as none.
 */
#include "src/document/resource_ref.h"

#include "src/document/json_fields.h"

namespace document {

using namespace json_fields;

std::string resource_ref_to_json(ResourceRef const& ref)
{
    OrderedJson json = OrderedJson::object();
    json["kind"] = ref.kind;
    json["id"] = ref.id;
    json["label"] = ref.label;
    if (ref.span) {
        OrderedJson span = OrderedJson::object();
        span["start"] = ref.span->start;
        span["end"] = ref.span->end;
        span["unit"] = ref.span->unit == SpanUnit::Bytes ? "Bytes" : "Chars";
        json["span"] = std::move(span);
    } else {
        json["span"] = nullptr;
    }
    return dump(json);
}

static std::optional<Span> span_from_json(Json const& json)
{
    auto start = unsigned_member(json, "start");
    auto end = unsigned_member(json, "end");
    auto unit = string_member(json, "unit");
    if (!start || !end || !unit)
        return std::nullopt;
    Span span { .start = *start, .end = *end };
    // The unit has no fallback and must match exactly, because offsets counted in the wrong unit
    // would mark a different part of the text.
    if (*unit == "Chars")
        span.unit = SpanUnit::Chars;
    else if (*unit == "Bytes")
        span.unit = SpanUnit::Bytes;
    else
        return std::nullopt;
    return span;
}

std::optional<ResourceRef> resource_ref_from_json(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    Json json = parse(text);
    if (!json.is_object())
        return std::nullopt;
    auto kind = string_member(json, "kind");
    auto id = string_member(json, "id");
    auto label = string_member(json, "label");
    if (!kind || !id || !label)
        return std::nullopt;
    ResourceRef ref { .kind = std::move(*kind), .id = std::move(*id), .label = std::move(*label) };
    // A null or absent span is a valid reference without one, but a span that is present and
    // malformed rejects the whole reference instead of being dropped.
    if (Json const* span = member(json, "span"); span != nullptr && !span->is_null()) {
        ref.span = span_from_json(*span);
        if (!ref.span)
            return std::nullopt;
    }
    return ref;
}

} // namespace document
