#pragma once

// Operations as carried by changes, and the values they leave in objects.

#include "src/platform/crdt/op_id.h"
#include "src/platform/crdt/stored_scalar.h"
#include "src/platform/crdt/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crdt {

enum class OpAction : std::uint8_t {
    Put,          // a scalar into a map key or list element
    MakeObject,   // a new child object into a map key or list element
    Delete,       // clears a map key or list element
    Increment,    // adds to the counters named in pred
    Insert,       // a new list element holding a scalar
    InsertObject, // a new list element holding a new child object
    InsertText,   // a run of characters into a text, each after the one before
    DeleteText,   // hides a run of text characters with consecutive ids
};

struct Op {
    OpAction action = OpAction::Put;
    OpId obj;
    // Map ops address `key`; list and text ops address `elem` (for inserts the
    // element to insert after, the head when its counter is 0).
    bool on_list = false;
    std::string key;
    OpId elem;
    ScalarValue value;                  // Put, Insert
    ObjType object_type = ObjType::Map; // MakeObject, InsertObject
    std::int64_t delta = 0;             // Increment
    std::string text;                   // InsertText: valid UTF-8, one element per scalar value
    std::uint64_t count = 1;            // InsertText, DeleteText: elements covered (and op ids used)
    std::vector<OpId> pred;             // Put, MakeObject, Delete, Increment: the ops this one supersedes

    std::uint64_t width() const { return count; }
};

// One value in a map slot or list element; concurrent ones are kept side by side.
struct ValueOp {
    OpId id;
    StoredScalar scalar;
    std::optional<ObjType> object; // set: the slot holds a child object, by default the object `id`
    // With `object`: the op named an object that already existed at its map
    // key (see OpSet::apply_map), so the child is not `id` but the object
    // kept at `slot`.
    bool alias = false;
    std::uint32_t slot = 0; // with `object`: where the document keeps that object
};
static_assert(sizeof(ValueOp) == 64, "values are the bulk of a document: keep them one cache line");

} // namespace crdt
