#pragma once
// Process-wide memory sources.
//
// graph_memory_source: every allocation of a Graph (slots, arenas, pool tables and
// sample arrays, maps, scratch). Main thread only. Individual frees are accepted;
// reset() releases everything at once between a Graph's teardown and its rebuild.
//
// general_memory_source: thread-safe, for long buffers and their slots.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace allocators {

class MemorySource {
public:
    virtual ~MemorySource() = default;
    // Returns memory (zeroed unless `zeroed` is false), or nullptr when the request
    // cannot be met.
    virtual void* allocate(size_t bytes, size_t alignment, bool zeroed = true) = 0;
    virtual void free(void* pointer) = 0;

    template <typename T>
    T* allocateArray(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(allocate(count * sizeof(T), alignof(T) < 64 ? 64 : alignof(T)));
    }
};

// Thread-safe general-purpose source over the C heap.
class GeneralMemorySource final : public MemorySource {
public:
    void* allocate(size_t bytes, size_t alignment, bool zeroed = true) override;
    void free(void* pointer) override;
};

// Tracks every block it hands out so that reset() can release them all.
// Not thread-safe: the Graph is built and torn down on the main thread.
class ArenaMemorySource final : public MemorySource {
public:
    ArenaMemorySource() = default;
    ArenaMemorySource(const ArenaMemorySource&) = delete;
    ArenaMemorySource& operator=(const ArenaMemorySource&) = delete;
    ~ArenaMemorySource() override { reset(); }

    void* allocate(size_t bytes, size_t alignment, bool zeroed = true) override;
    void free(void* pointer) override;
    void reset();
    size_t liveBlocks() const { return blocks_.size(); }
    // Fails every allocation after the next `count` succeed (tests of allocation failure).
    void failAfter(size_t count) { fail_after_ = count; }

private:
    std::vector<void*> blocks_;
    size_t fail_after_ = SIZE_MAX;
};

// A bump allocator over a fixed region (a node's arena). Frees are ignored;
// the region is reused as a whole.
class FixedMemorySource final : public MemorySource {
public:
    FixedMemorySource(void* base, size_t size) : base_(static_cast<uint8_t*>(base)), size_(size) {}
    void* allocate(size_t bytes, size_t alignment, bool zeroed = true) override;
    void free(void*) override {}
    size_t used() const { return used_; }
    // Whether a request was refused for want of room.
    bool refused() const { return refused_; }

private:
    uint8_t* base_;
    size_t size_;
    size_t used_ = 0;
    bool refused_ = false;
};

// Makes the pages of [pointer, pointer + bytes) present and writable now: in one request
// to the system where the kernel takes it, else by touching each page. Taking a page's
// first-touch fault one page at a time costs far more than that request (tens of
// microseconds a page on some virtual machines). For memory about to be written whole,
// or which the audio thread must later find present. Never on the audio thread.
void populate(void* pointer, size_t bytes);

extern GeneralMemorySource general_memory_source;
extern ArenaMemorySource graph_memory_source;

}  // namespace allocators
