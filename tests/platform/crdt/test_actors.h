#pragma once

// Fixed actor ids for engine tests, so that op order among replicas is known.

#include "src/platform/crdt/types.h"

#include <cstdint>

namespace crdt::testing {

inline ActorId actor(std::uint8_t tag)
{
    ActorId id {};
    id.fill(tag);
    return id;
}

} // namespace crdt::testing
