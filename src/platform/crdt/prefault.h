#pragma once

// Faulting in fresh memory in one call instead of page by page.
//
// Memory fresh from the system faults in a page at a time as it is first
// written, a trap per page, which inside a virtual machine costs about as
// much again as the page itself; building a large document touches tens of
// megabytes of fresh memory. Asking the kernel to fill in a whole range at
// once halves that. Kernels that do not know the call leave the range to
// fault as before.

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace crdt {

inline void prefault(void const* begin, std::size_t bytes)
{
    constexpr std::uintptr_t page = 4096;
    auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

} // namespace crdt
