#pragma once

// Memory for one cluster of a document's objects: the objects kept together
// because they are read together.
//
// A chat channel is a list of message maps, each with its text and
// reactions. Messages arrive interleaved across channels, so from the general
// heap a channel's messages lie scattered over the whole document, and reading
// one channel touches a new page for every message. A pool hands out memory
// from chunks of its own, in the order it is asked for, so everything inside
// one list ends up side by side in list order.
//
// Blocks come in 16-byte size classes up to 1 KiB; a freed block goes on its
// class's free list and serves the next request of that class, so that
// vectors growing and text runs splitting reuse memory within the pool.
// Larger blocks come from the general heap. Memory goes back to the system
// only when the pool is destroyed. Not synchronised.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace crdt {

class Pool {
public:
    Pool() = default;
    ~Pool();
    Pool(Pool const&) = delete;
    Pool& operator=(Pool const&) = delete;

    void* allocate(std::size_t bytes);
    void deallocate(void* block, std::size_t bytes) noexcept;

private:
    static constexpr std::size_t grain = 16;
    static constexpr std::size_t largest = 1024;
    static constexpr std::size_t first_chunk = 1024;
    static constexpr std::size_t largest_chunk = 1024 * 1024;

    struct FreeBlock {
        FreeBlock* next;
    };

    static std::size_t size_class(std::size_t bytes) { return (bytes + grain - 1) / grain; }
    void* carve(std::size_t rounded);
    // Faults in the next stretch of the current chunk at once.
    void prefault(std::size_t rounded);

    std::array<FreeBlock*, largest / grain + 1> m_free {};
    char* m_next = nullptr;
    char* m_end = nullptr;
    char* m_prefaulted = nullptr; // the current chunk is faulted in up to here
    std::size_t m_chunk_size = first_chunk;
    std::vector<std::unique_ptr<char[]>> m_chunks;
};

} // namespace crdt
