#pragma once

// Public value types of the document engine: ids, scalars, values, errors.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crdt {

// Identifies a replica's editing session. Random per session.
using ActorId = std::array<std::uint8_t, 16>;

// SHA-256 of a change's canonical encoding.
using ChangeHash = std::array<std::uint8_t, 32>;

enum class ObjType : std::uint8_t {
    Map,
    List,
    Text,
};

// Handle of an object (map, list or text) inside one document. The root map is
// ObjId::root(). A handle is only meaningful for the Document that returned it
// (and stays valid for that document's whole life, also after merges); use
// paths from the root to find the same object in another replica.
struct ObjId {
    std::uint64_t counter = 0; // counter of the op that made the object; 0 = root
    std::uint32_t actor = 0;   // index into the owning document's actor table
    // Where the document keeps the object, as last seen: lets a lookup skip
    // the search. Only a hint (checked before use), not part of the identity:
    // comparisons ignore it.
    std::uint32_t slot = 0;

    static constexpr ObjId root() { return {}; }
    constexpr bool is_root() const { return counter == 0; }
    constexpr bool operator==(ObjId const& other) const { return counter == other.counter && actor == other.actor; }
    constexpr std::strong_ordering operator<=>(ObjId const& other) const
    {
        if (auto order = counter <=> other.counter; order != 0)
            return order;
        return actor <=> other.actor;
    }
};

// Hashes an ObjId by its identity (the slot hint left out), for hashed
// containers keyed by object.
struct ObjIdHash {
    std::size_t operator()(ObjId id) const noexcept
    {
        return std::hash<std::uint64_t> {}(id.counter * 0x9e3779b97f4a7c15ULL ^ id.actor);
    }
};

struct Null {
    constexpr bool operator==(Null const&) const = default;
};
struct Counter {
    std::int64_t value = 0;
    constexpr bool operator==(Counter const&) const = default;
};
struct Timestamp {
    std::int64_t millis = 0; // since the Unix epoch
    constexpr bool operator==(Timestamp const&) const = default;
};
using Bytes = std::vector<std::uint8_t>;

// A scalar as stored in a map slot or list element.
using ScalarValue = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, Counter,
    Timestamp>;

// A reference to a child object as read from a map slot or list element.
struct ObjRef {
    ObjId id;
    ObjType type = ObjType::Map;
    constexpr bool operator==(ObjRef const&) const = default;
};

// What a read returns: either a scalar or a child object.
using Value = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, Counter, Timestamp,
    ObjRef>;

Value to_value(ScalarValue scalar);

// Errors of writes and merges.
enum class Error : std::uint8_t {
    NoSuchObject,    // the ObjId names no live object of this document
    WrongObjectType, // e.g. a key write on a list, a text splice on a map
    IndexOutOfRange, // list or text position past the end
    NotACounter,     // increment of a slot that holds no counter
    InvalidChange,   // an encoded change that does not decode or is inconsistent
};

// Errors of loading saved bytes.
enum class LoadError : std::uint8_t {
    Empty,    // no bytes at all
    BadMagic, // not a document file
    UnsupportedVersion,
    BadChecksum, // a complete chunk whose checksum does not match
    Corrupt,     // a chunk that decodes to nonsense
};

char const* describe(Error);
char const* describe(LoadError);

} // namespace crdt
