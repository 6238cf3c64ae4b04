/*
 * Hands out zeroed memory in three ways: straight from the heap, from the heap with each block
 * recorded so that one reset frees them all, and by moving an offset through a fixed buffer. Null
 * means failure in all three.
 */
#include "allocators.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace allocators {

GeneralMemorySource general_memory_source;
ArenaMemorySource graph_memory_source;

namespace {
void* alignedZeroed(size_t bytes, size_t alignment) {
    if (bytes == 0) bytes = 1;
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 give 163 / 64 * 64 = 128.
    // Near SIZE_MAX the sum wraps to a smaller number, which the next line catches.
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (rounded < bytes) return nullptr;
    void* pointer = std::aligned_alloc(alignment, rounded);
    if (pointer) std::memset(pointer, 0, rounded);
    return pointer;
}
}  // namespace

void* GeneralMemorySource::allocate(size_t bytes, size_t alignment) { return alignedZeroed(bytes, alignment); }

void GeneralMemorySource::free(void* pointer) { std::free(pointer); }

void* ArenaMemorySource::allocate(size_t bytes, size_t alignment) {
    if (fail_after_ == 0) return nullptr;
    void* pointer = alignedZeroed(bytes, alignment);
    if (!pointer) return nullptr;
    try {
        blocks_.push_back(pointer);
    } catch (...) {
        std::free(pointer);
        return nullptr;
    }
    // Successes alone count down; SIZE_MAX stands for no limit.
    if (fail_after_ != SIZE_MAX) --fail_after_;
    return pointer;
}

void ArenaMemorySource::free(void* pointer) {
    if (!pointer) return;
    auto it = std::find(blocks_.rbegin(), blocks_.rend(), pointer);
    if (it == blocks_.rend()) return;
    // base() lies one past the reverse iterator's element, hence the step first.
    blocks_.erase(std::next(it).base());
    std::free(pointer);
}

void ArenaMemorySource::reset() {
    for (void* pointer : blocks_) std::free(pointer);
    blocks_.clear();
    fail_after_ = SIZE_MAX;
}

void* FixedMemorySource::allocate(size_t bytes, size_t alignment) {
    if (alignment == 0) alignment = 1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base_) + used_;
    // The mask needs a power-of-two alignment: 0x1005 at 8 becomes 0x100C & ~7 = 0x1008.
    const uintptr_t aligned = (start + alignment - 1) & ~(uintptr_t(alignment) - 1);
    const size_t offset = aligned - reinterpret_cast<uintptr_t>(base_);
    if (offset > size_ || bytes > size_ - offset) return nullptr;
    used_ = offset + bytes;
    std::memset(base_ + offset, 0, bytes);
    return base_ + offset;
}

}  // namespace allocators
