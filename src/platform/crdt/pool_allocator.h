#pragma once

#include "src/platform/crdt/pool.h"

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

namespace crdt {

// A standard allocator drawing from a Pool, or from the general heap when it
// has none. Copies of a container never share the pool of the original (a
// copy may outlive it): they start on the general heap.
template <typename T>
class PoolAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    PoolAllocator() = default;
    explicit PoolAllocator(Pool* pool)
        : m_pool(pool)
    {
    }
    template <typename U>
    PoolAllocator(PoolAllocator<U> const& other) // NOLINT: rebinding keeps the pool
        : m_pool(other.pool())
    {
    }

    T* allocate(std::size_t count)
    {
        if (!m_pool)
            return std::allocator<T>().allocate(count);
        return static_cast<T*>(m_pool->allocate(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept
    {
        if (!m_pool)
            std::allocator<T>().deallocate(block, count);
        else
            m_pool->deallocate(block, count * sizeof(T));
    }
    PoolAllocator select_on_container_copy_construction() const { return PoolAllocator(); }

    Pool* pool() const { return m_pool; }
    template <typename U>
    bool operator==(PoolAllocator<U> const& other) const
    {
        return m_pool == other.pool();
    }

private:
    Pool* m_pool = nullptr;
};

using PoolString = std::basic_string<char, std::char_traits<char>, PoolAllocator<char>>;

} // namespace crdt
