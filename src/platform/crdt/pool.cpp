#include "src/platform/crdt/pool.h"

#include "src/platform/crdt/prefault.h"

#include <algorithm>
#include <new>

namespace crdt {

Pool::~Pool() = default;

void* Pool::allocate(std::size_t bytes)
{
    if (bytes > largest)
        return ::operator new(bytes);
    std::size_t cls = size_class(std::max<std::size_t>(bytes, 1));
    if (FreeBlock* block = m_free[cls]) {
        m_free[cls] = block->next;
        return block;
    }
    return carve(cls * grain);
}

void Pool::deallocate(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes > largest) {
        ::operator delete(block);
        return;
    }
    std::size_t cls = size_class(std::max<std::size_t>(bytes, 1));
    auto* free = static_cast<FreeBlock*>(block);
    free->next = m_free[cls];
    m_free[cls] = free;
}

void* Pool::carve(std::size_t rounded)
{
    if (static_cast<std::size_t>(m_end - m_next) < rounded) {
        // The tail of the old chunk, if any, serves small requests later
        // rather than being lost.
        while (static_cast<std::size_t>(m_end - m_next) >= grain) {
            std::size_t tail = std::min<std::size_t>(static_cast<std::size_t>(m_end - m_next) / grain * grain, largest);
            deallocate(m_next, tail);
            m_next += tail;
        }
        // Chunks grow with the pool: a list of a few elements costs little,
        // a long channel gets large chunks.
        std::size_t size = m_chunk_size;
        m_chunk_size = std::min(m_chunk_size * 2, largest_chunk);
        m_chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_next = m_chunks.back().get();
        m_end = m_next + size;
        m_prefaulted = m_next;
    }
    void* block = m_next;
    m_next += rounded;
    if (m_next > m_prefaulted)
        prefault(rounded);
    return block;
}

void Pool::prefault(std::size_t rounded)
{
    // A document loading builds most of its objects in fresh memory (see
    // prefault.h): the next stretch of a large chunk is faulted in at once
    // when allocations reach it. Small chunks fault as before.
    constexpr std::size_t stretch = 256 << 10;
    char* from = m_prefaulted;
    m_prefaulted = std::min(m_end, std::max(m_next, m_prefaulted + std::max(stretch, rounded)));
    if (static_cast<std::size_t>(m_end - m_chunks.back().get()) >= stretch)
        crdt::prefault(from, static_cast<std::size_t>(m_prefaulted - from));
}

} // namespace crdt
