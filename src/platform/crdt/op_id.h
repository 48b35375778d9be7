#pragma once

// The id of one operation inside one document.

#include <cstddef>
#include <cstdint>

namespace crdt {

// A Lamport counter and an index into the owning document's actor table.
// Counter 0 names the root object, or, as a list position, the list head.
struct OpId {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;

    constexpr bool is_head() const { return counter == 0; }
    constexpr bool operator==(OpId const&) const = default;
};

struct OpIdHash {
    std::size_t operator()(OpId id) const noexcept
    {
        return static_cast<std::size_t>((id.counter * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(id.actor) << 1));
    }
};

} // namespace crdt
