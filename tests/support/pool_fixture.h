#pragma once
// A signal pool with small capacities and a node arena, for tests of node records.
#include <cstddef>
#include <memory>

#include "base/allocators.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"

namespace test_support {

struct PoolFixture {
    explicit PoolFixture(uint32_t buffers_per_family = 64, uint64_t block_length = 256, uint32_t max_nodes = 16);
    ~PoolFixture();

    // A 64-byte aligned arena of node_arena_size bytes.
    void* arena() { return aligned_arena; }
    uint64_t freeCount(graph::BufferFamily family) const { return pool.freeCount(family); }

    allocators::ArenaMemorySource graph_source;
    graph::SignalDataPool pool;
    std::unique_ptr<std::byte[]> arena_storage;
    void* aligned_arena = nullptr;
};

}  // namespace test_support
