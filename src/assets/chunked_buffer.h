#pragma once
// Growable stereo recording storage: chunks of 65,536 frames (left, right interleaved
// f32) taken without allocating on the writer's thread. The main loop keeps one spare
// chunk ready in every buffer that can still grow, from a pool of zero-filled chunks.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/allocators.h"

namespace assets {

inline constexpr uint64_t chunk_frames = 65536;
inline constexpr uint64_t chunk_values = chunk_frames * 2;
inline constexpr uint64_t chunk_bytes = chunk_values * sizeof(float);  // 512 KiB
inline constexpr uint64_t max_chunks = 176;
inline constexpr uint64_t max_recording_frames = chunk_frames * max_chunks;

// Free chunks, every one entirely zero. Guarded by its own lock, taken after the
// store's jobs and entries locks when several are held.
struct ChunkPool {
    allocators::MemorySource* allocator = &allocators::general_memory_source;  // the store sets it again at init
    std::vector<float*> free_list;
    uint64_t reserve_target = 3;
    std::mutex lock;

    // A zero chunk from the free list, else a new one; null when memory runs out.
    float* take();
    // Zeroes `chunk` and keeps it; frees it when the list cannot grow.
    void giveBack(float* chunk);
    // Allocates up to `at_most` chunks while fewer than the reserve target are free.
    void topUp(int at_most);
    size_t freeCount();
    // Frees every pooled chunk (tear-down).
    void freeAll();
};

struct ChunkedBuffer {
    ChunkPool* pool = nullptr;
    float** chunks = nullptr;            // max_chunks entries, null = absent
    std::atomic<uint64_t> used{0};       // chunk slots in use; published with release by the writer
    std::atomic<float*> spare{nullptr};  // filled by the main thread, taken by the writer

    // A buffer with one spare chunk when the pool gives one. Null when out of memory.
    static ChunkedBuffer* create(ChunkPool& pool, allocators::MemorySource& memory);
    // Returns every chunk (and the spare) to the pool zero-filled, then frees the buffer.
    static void deinit(ChunkedBuffer* buffer, allocators::MemorySource& memory);

    // Stores one frame (the writer, normally the audio thread). False when the frame
    // was dropped: past the last chunk, or no spare ready yet. No lock, no allocation.
    bool write(uint64_t frame, float left, float right);
    // Channel 0 or 1 of `frame`; absent chunks and chunks past `used` read 0.
    float read(uint64_t frame, uint32_t channel) const;
    // The chunk holding frame `chunk` x 65,536, or null.
    const float* chunk(uint64_t index) const;
};

}  // namespace assets
