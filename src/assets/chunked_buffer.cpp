/*
 * Keeps a recording in fixed-size chunks that move between a locked free list and the buffers
 * using them. The writer moves a buffer's spare into the next slot and then raises `used`, which
 * readers load before they touch a chunk pointer, so neither side takes the lock. Tear-down sends
 * chunks back through the pool, which must therefore outlive its buffers.
 */
#include "assets/chunked_buffer.h"

#include <cstring>
#include <new>

namespace assets {

namespace {
float* allocateChunk(allocators::MemorySource& memory) {
    return static_cast<float*>(memory.allocate(chunk_bytes, 64, true));
}
}  // namespace

float* ChunkPool::take() {
    {
        // The guard's scope ends before the fallback allocation, so other threads can use the pool
        // while memory is being obtained.
        std::lock_guard guard(lock);
        if (!free_list.empty()) {
            float* chunk = free_list.back();
            free_list.pop_back();
            return chunk;
        }
    }
    return allocateChunk(*allocator);
}

void ChunkPool::giveBack(float* chunk) {
    if (!chunk) return;
    // Unwritten frames in a reused chunk must read as silence. The clearing happens before the
    // lock is taken, which keeps the hold short.
    std::memset(chunk, 0, chunk_bytes);
    std::lock_guard guard(lock);
    try {
        free_list.push_back(chunk);
    } catch (const std::bad_alloc&) {
        allocator->free(chunk);
    }
}

void ChunkPool::topUp(int at_most) {
    for (int i = 0; i < at_most; ++i) {
        {
            std::lock_guard guard(lock);
            // The target decides whether to allocate again; it does not cap the list, since
            // giveBack ignores it. With a target of 3, one chunk free and `at_most` 4, two chunks
            // are added and the third pass returns.
            if (free_list.size() >= reserve_target) return;
        }
        float* chunk = allocateChunk(*allocator);
        if (!chunk) return;
        std::lock_guard guard(lock);
        try {
            free_list.push_back(chunk);
        } catch (const std::bad_alloc&) {
            allocator->free(chunk);
            return;
        }
    }
}

size_t ChunkPool::freeCount() {
    std::lock_guard guard(lock);
    return free_list.size();
}

void ChunkPool::freeAll() {
    std::lock_guard guard(lock);
    for (float* chunk : free_list) allocator->free(chunk);
    free_list.clear();
    free_list.shrink_to_fit();
}

ChunkedBuffer* ChunkedBuffer::create(ChunkPool& pool, allocators::MemorySource& memory) {
    auto** chunks = memory.allocateArray<float*>(max_chunks);
    if (!chunks) return nullptr;
    void* record = memory.allocate(sizeof(ChunkedBuffer), alignof(ChunkedBuffer));
    if (!record) {
        memory.free(chunks);
        return nullptr;
    }
    // Placement new starts the lifetime of the atomics in raw memory; deinit matches it with an
    // explicit destructor call before freeing.
    auto* buffer = new (record) ChunkedBuffer{};
    buffer->pool = &pool;
    buffer->chunks = chunks;
    // Without a spare now, the next provisioning pass supplies one.
    if (float* spare = pool.take()) buffer->spare.store(spare, std::memory_order_release);
    return buffer;
}

// The writer and all readers must have stopped, because the chunks go back for reuse and the
// record itself is freed.
void ChunkedBuffer::deinit(ChunkedBuffer* buffer, allocators::MemorySource& memory) {
    if (!buffer) return;
    const uint64_t used = buffer->used.load(std::memory_order_acquire);
    for (uint64_t k = 0; k < used && k < max_chunks; ++k) {
        buffer->pool->giveBack(buffer->chunks[k]);
        buffer->chunks[k] = nullptr;
    }
    buffer->pool->giveBack(buffer->spare.exchange(nullptr, std::memory_order_acquire));
    memory.free(buffer->chunks);
    buffer->~ChunkedBuffer();
    memory.free(buffer);
}

bool ChunkedBuffer::write(uint64_t frame, float left, float right) {
    // Frame 65,537 falls in chunk 1, values 2 and 3. If `used` is 1, the spare becomes chunk 1; if
    // `used` is 0, the frame is refused. After a missing spare, later frames of the same chunk try
    // again, and the dropped ones read 0 once the chunk arrives.
    const uint64_t k = frame / chunk_frames;
    if (k >= max_chunks) return false;
    uint64_t in_use = used.load(std::memory_order_relaxed);  // only the writer changes it
    float* chunk;
    if (k < in_use) {
        chunk = chunks[k];
    } else if (k == in_use) {
        chunk = spare.exchange(nullptr, std::memory_order_acquire);
        if (!chunk) return false;
        chunks[k] = chunk;
        used.store(k + 1, std::memory_order_release);  // readers see the chunk pointer
    } else {
        return false;  // frames are written in order; a gap cannot be filled
    }
    if (!chunk) return false;
    const uint64_t slot = (frame % chunk_frames) * 2;
    chunk[slot] = left;
    chunk[slot + 1] = right;
    return true;
}

const float* ChunkedBuffer::chunk(uint64_t index) const {
    // The acquire load pairs with the writer's release store, so an index below `used` has its
    // pointer in place.
    if (index >= max_chunks || index >= used.load(std::memory_order_acquire)) return nullptr;
    return chunks[index];
}

float ChunkedBuffer::read(uint64_t frame, uint32_t channel) const {
    if (channel > 1) return 0.0f;
    const float* c = chunk(frame / chunk_frames);
    return c ? c[(frame % chunk_frames) * 2 + channel] : 0.0f;
}

}  // namespace assets
