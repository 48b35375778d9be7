#include "src/platform/crdt/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>

namespace crdt {
namespace {

// The sanitizers see a pool's chunks as single blocks, so they cannot catch
// two live blocks handed out over each other: this checks it directly, with
// every live block filled with its own byte and checked before it is freed.
TEST(Pool, LiveBlocksNeverOverlapAndKeepTheirContents)
{
    Pool pool;
    std::mt19937 random(7);
    struct Live {
        std::size_t size;
        unsigned char fill;
    };
    std::map<std::uintptr_t, Live> live;
    auto check_and_free = [&](std::map<std::uintptr_t, Live>::iterator it) {
        auto* bytes = reinterpret_cast<unsigned char*>(it->first);
        for (std::size_t i = 0; i < it->second.size; ++i)
            ASSERT_EQ(bytes[i], it->second.fill) << "block of " << it->second.size << " bytes changed";
        pool.deallocate(bytes, it->second.size);
        live.erase(it);
    };
    // Enough live memory that the pool moves on to its largest chunks.
    for (int step = 0; step < 60000; ++step) {
        if (!live.empty() && random() % 3 == 0) {
            auto it = live.lower_bound(random());
            check_and_free(it == live.end() ? live.begin() : it);
            continue;
        }
        // Mostly small blocks, some past the largest size class.
        std::size_t size = random() % 8 == 0 ? 1 + random() % 3000 : 1 + random() % 300;
        auto* block = static_cast<unsigned char*>(pool.allocate(size));
        auto address = reinterpret_cast<std::uintptr_t>(block);
        ASSERT_EQ(address % 16, 0u);
        auto next = live.lower_bound(address);
        if (next != live.end()) {
            ASSERT_LE(address + size, next->first) << "overlaps the next live block";
        }
        if (next != live.begin()) {
            auto before = std::prev(next);
            ASSERT_LE(before->first + before->second.size, address) << "overlaps the previous live block";
        }
        auto fill = static_cast<unsigned char>(step);
        std::memset(block, fill, size);
        live[address] = { size, fill };
    }
    while (!live.empty())
        check_and_free(live.begin());
}

} // namespace
} // namespace crdt
