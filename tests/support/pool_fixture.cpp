/*
 * Sets up the pool that node tests share, with one capacity for all six buffer families, and
 * aborts the test process if that fails.
 */
#include "support/pool_fixture.h"

#include <cstdlib>

namespace test_support {

PoolFixture::PoolFixture(uint32_t buffers_per_family, uint64_t block_length, uint32_t max_nodes) {
    graph::GraphConfig config;
    config.max_nodes = max_nodes;
    config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = buffers_per_family;
    config.max_integer_buffers = config.max_note_buffers = config.max_list_buffers = buffers_per_family;
    if (!pool.init(config, block_length, graph_source, allocators::general_memory_source)) std::abort();
    arena_storage = std::make_unique<std::byte[]>(graph::node_arena_size + 64);
    // Adding 63 and clearing the low six bits rounds up to a multiple of 64, so 0x1010 becomes
    // 0x1040; the 64 spare bytes leave room for the shift.
    aligned_arena =
        reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(arena_storage.get()) + 63) & ~uintptr_t(63));
}

PoolFixture::~PoolFixture() { pool.deinit(); }

}  // namespace test_support
