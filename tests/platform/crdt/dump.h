/*
 * Writes a document as one string by walking down from the root. dump_object() prints a container
 * and passes its values to dump_value(), which calls back for a nested object, so the recursion is
 * as deep as the nesting. Object ids are not printed, so replicas that number objects differently
 * can still match.
 */
#pragma once

// A document's whole content as text, every concurrent value of a map key
// included, for comparing replicas.

#include "src/platform/crdt/document.h"

#include <ostream>
#include <sstream>
#include <string>

namespace crdt {

// Declared ahead because the two functions call each other.
inline void dump_value(Document const& doc, Value const& value, std::ostream& out);

inline void dump_object(Document const& doc, ObjId obj, std::ostream& out)
{
    // The id must name an existing object, since the type is dereferenced without a test.
    switch (*doc.object_type(obj)) {
    case ObjType::Map:
        out << '{';
        for (auto const& key : doc.keys(obj)) {
            out << key << ':';
            // Concurrent values follow one another in the order of get_all(), so replicas match
            // only if that order agrees.
            for (Value const& value : doc.get_all(obj, key))
                dump_value(doc, value, out);
            out << ',';
        }
        out << '}';
        break;
    case ObjType::List:
        out << '[';
        for (Value const& value : doc.list_items(obj)) {
            dump_value(doc, value, out);
            out << ',';
        }
        out << ']';
        break;
    case ObjType::Text:
        // The length is printed too, so a wrong count shows even when the characters agree.
        out << '"' << doc.text(obj) << '"' << doc.length(obj);
        break;
    }
}

inline void dump_value(Document const& doc, Value const& value, std::ostream& out)
{
    std::visit(
        [&](auto const& v) {
            using T = std::decay_t<decltype(v)>;
            // Prefixes keep number types apart: a signed 1 prints as 1, an unsigned as u1, a
            // counter as c1.
            if constexpr (std::is_same_v<T, ObjRef>)
                dump_object(doc, v.id, out);
            else if constexpr (std::is_same_v<T, Counter>)
                out << "c" << v.value;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>)
                out << v;
            else if constexpr (std::is_same_v<T, bool>)
                out << (v ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                out << "u" << v;
            else if constexpr (std::is_same_v<T, double>)
                out << "d" << v;
            else if constexpr (std::is_same_v<T, Timestamp>)
                out << "ts" << v.millis;
            else if constexpr (std::is_same_v<T, Bytes>)
                out << "b" << std::string(v.begin(), v.end());
            else
                out << "null";
        },
        value);
}

inline std::string dump(Document const& doc)
{
    std::ostringstream out;
    dump_object(doc, ObjId::root(), out);
    return out.str();
}

} // namespace crdt
