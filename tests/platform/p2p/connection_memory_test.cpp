#include "src/platform/p2p/connection_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace p2p {
namespace {

// What the library leaves allocated goes with the connection; the leak
// checker of the sanitizer build is what sees it freed.
TEST(ConnectionMemoryTest, BlocksLeftAllocatedGoWithItAndTheRestBehaveLikeMalloc)
{
    ConnectionMemory memory;
    ngtcp2_mem const* mem = memory.mem();

    void* kept = mem->malloc(128, mem->user_data);
    void* freed = mem->malloc(64, mem->user_data);
    auto* zeroed = static_cast<uint8_t*>(mem->calloc(10, 12, mem->user_data));
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kept) % alignof(std::max_align_t), 0u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(zeroed[i], 0);
    EXPECT_EQ(memory.live_blocks(), 3u);

    mem->free(freed, mem->user_data);
    mem->free(nullptr, mem->user_data);
    EXPECT_EQ(memory.live_blocks(), 2u);

    // Growing keeps the contents and the count, wherever the block moves.
    std::memset(kept, 0x5a, 128);
    auto* grown = static_cast<uint8_t*>(mem->realloc(kept, 1 << 20, mem->user_data));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 0x5a);
    EXPECT_EQ(grown[127], 0x5a);
    void* fresh = mem->realloc(nullptr, 16, mem->user_data);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(memory.live_blocks(), 3u);

    // Sizes that overflow are refused, not wrapped round to a small block.
    EXPECT_EQ(mem->calloc(SIZE_MAX / 2, 4, mem->user_data), nullptr);
    EXPECT_EQ(mem->malloc(SIZE_MAX - 4, mem->user_data), nullptr);
    EXPECT_EQ(mem->realloc(grown, SIZE_MAX - 4, mem->user_data), nullptr);
    EXPECT_EQ(grown[0], 0x5a) << "a refused resize leaves the block as it was";
    EXPECT_EQ(memory.live_blocks(), 3u);
}

} // namespace
} // namespace p2p
