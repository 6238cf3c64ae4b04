#pragma once
// A memory source that hands out a number of blocks and then refuses, for tests of
// what a failure part-way through a set-up leaves behind. It counts what is still taken.
#include <cstddef>

#include "base/allocators.h"

namespace test_support {

class RationedMemory final : public allocators::MemorySource {
public:
    explicit RationedMemory(int budget) : budget_(budget) {}
    void* allocate(size_t bytes, size_t alignment, bool zeroed = true) override {
        if (budget_ <= 0) return nullptr;
        --budget_;
        ++taken_;
        return allocators::general_memory_source.allocate(bytes, alignment, zeroed);
    }
    void free(void* pointer) override {
        if (pointer) --taken_;
        allocators::general_memory_source.free(pointer);
    }
    // Blocks handed out and not given back.
    int taken() const { return taken_; }

private:
    int budget_;
    int taken_ = 0;
};

}  // namespace test_support
