/*
 * Backs ngtcp2's allocator callbacks with malloc while keeping each live block on a doubly linked
 * list, so that the destructor can free what the library never gave back. A header sits in front
 * of each block: the library sees the address just past it, and release and reallocate step back
 * one header to find it again. The callbacks are static and get the object through user_data, so
 * the object must stay at one address.
 */
#include "src/platform/p2p/connection_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace p2p {

// The header in front of every block; its size keeps the block as aligned
// as malloc's own.
struct alignas(std::max_align_t) ConnectionMemory::Block {
    Block* prev;
    Block* next;
};

ConnectionMemory::ConnectionMemory()
{
    m_mem.user_data = this;
    m_mem.malloc = allocate;
    m_mem.free = release;
    m_mem.calloc = allocate_zeroed;
    m_mem.realloc = reallocate;
}

ConnectionMemory::~ConnectionMemory()
{
    while (m_head) {
        Block* next = m_head->next;
        std::free(m_head);
        m_head = next;
    }
}

void ConnectionMemory::link(Block* block)
{
    block->prev = nullptr;
    block->next = m_head;
    if (m_head)
        m_head->prev = block;
    m_head = block;
    ++m_live;
}

void ConnectionMemory::unlink(Block* block)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        m_head = block->next;
    if (block->next)
        block->next->prev = block->prev;
    --m_live;
}

void* ConnectionMemory::allocate(size_t size, void* self)
{
    // The sum must not wrap: a wrapped size would yield a tiny block that the caller takes for a
    // huge one.
    if (size > SIZE_MAX - sizeof(Block))
        return nullptr;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!block)
        return nullptr;
    static_cast<ConnectionMemory*>(self)->link(block);
    return block + 1;
}

void ConnectionMemory::release(void* pointer, void* self)
{
    if (!pointer)
        return;
    Block* block = static_cast<Block*>(pointer) - 1;
    static_cast<ConnectionMemory*>(self)->unlink(block);
    std::free(block);
}

void* ConnectionMemory::allocate_zeroed(size_t count, size_t size, void* self)
{
    // Dividing keeps the check itself from overflowing. A zero size skips the division and yields
    // a valid, empty block.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* pointer = allocate(count * size, self);
    if (pointer)
        std::memset(pointer, 0, count * size);
    return pointer;
}

void* ConnectionMemory::reallocate(void* pointer, size_t size, void* self)
{
    if (!pointer)
        return allocate(size, self);
    if (size > SIZE_MAX - sizeof(Block))
        return nullptr;
    auto* memory = static_cast<ConnectionMemory*>(self);
    Block* block = static_cast<Block*>(pointer) - 1;
    // Off the list while realloc may move it; back on whether it moved or
    // failed, since a failed realloc leaves the old block in place.
    memory->unlink(block);
    auto* moved = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
    memory->link(moved ? moved : block);
    return moved ? moved + 1 : nullptr;
}

} // namespace p2p
