#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>

namespace p2p {

// The allocator one QUIC connection's library state lives in. Every block
// it hands out is on a list, and whatever is still there when the owner
// goes is freed with it: the QUIC library we build against loses track of
// a few retransmission frames after repeated loss, and a connection that
// dies must not leave its memory behind for the life of the process.
//
// Used by one connection only, on its event loop thread, so it takes no
// lock. It must outlive the library connection it is given to.
class ConnectionMemory {
public:
    ConnectionMemory();
    ~ConnectionMemory();
    ConnectionMemory(ConnectionMemory const&) = delete;
    ConnectionMemory& operator=(ConnectionMemory const&) = delete;

    ngtcp2_mem const* mem() const { return &m_mem; }
    // Blocks handed out and not yet freed.
    size_t live_blocks() const { return m_live; }

private:
    struct Block;

    static void* allocate(size_t size, void* self);
    static void release(void* pointer, void* self);
    static void* allocate_zeroed(size_t count, size_t size, void* self);
    static void* reallocate(void* pointer, size_t size, void* self);

    void link(Block* block);
    void unlink(Block* block);

    ngtcp2_mem m_mem {};
    Block* m_head = nullptr;
    size_t m_live = 0;
};

} // namespace p2p
