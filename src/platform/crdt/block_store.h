#pragma once

// Elements by index, in blocks of a fixed size: a document's objects by slot.
//
// A std::deque keeps objects of this size five to a 512-byte block, so each
// lookup reads the block map and then the block, two cache misses, and every
// five objects cost an allocation. Here a block holds kBlock objects and the
// block list stays small enough to sit in cache. Like a deque, adding or
// removing at the back never moves the other objects: references to them
// stay valid.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace crdt {

template <typename T>
class BlockStore {
public:
    BlockStore() = default;
    BlockStore(BlockStore const& other)
    {
        // A plain copy would size each block to its contents, and the last
        // one would then move its objects when it grows.
        m_blocks.reserve(other.m_blocks.size());
        for (auto const& block : other.m_blocks) {
            auto& copy = m_blocks.emplace_back();
            copy.reserve(kBlock);
            copy.insert(copy.end(), block.begin(), block.end());
        }
        m_size = other.m_size;
    }
    BlockStore& operator=(BlockStore const&) = delete;

    std::size_t size() const { return m_size; }
    T& operator[](std::size_t index) { return m_blocks[index / kBlock][index % kBlock]; }
    T const& operator[](std::size_t index) const { return m_blocks[index / kBlock][index % kBlock]; }

    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (m_size % kBlock == 0)
            m_blocks.emplace_back().reserve(kBlock);
        ++m_size;
        return m_blocks.back().emplace_back(std::forward<Args>(args)...);
    }
    void pop_back()
    {
        m_blocks.back().pop_back();
        --m_size;
        if (m_blocks.back().empty())
            m_blocks.pop_back();
    }

private:
    static constexpr std::size_t kBlock = 256;
    std::vector<std::vector<T>> m_blocks; // each holds kBlock, reserved up front
    std::size_t m_size = 0;
};

} // namespace crdt
