/*
 * Hands out blocks through three sources. The general and arena sources share alignedBlock and
 * freeBlock: a header in front of the returned pointer records how the block was obtained, and
 * freeing reads it back, so only pointers from alignedBlock may reach freeBlock. The arena also
 * keeps a list of its pointers, which lets reset release what is still live. The fixed source only
 * moves an offset through a region its creator supplies.
 */
#include "base/allocators.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace allocators {

GeneralMemorySource general_memory_source;
ArenaMemorySource graph_memory_source;

namespace {

// Every block carries a 64-byte header: large blocks are mapped straight from the
// system (already zero, and pages stay untouched until used), small ones come from
// the C heap.
constexpr size_t header_size = 64;
constexpr size_t map_threshold = 256 * 1024;
constexpr uint64_t magic_heap = 0x6277686561702121ull;
constexpr uint64_t magic_map = 0x62776d6170212121ull;

struct BlockHeader {
    uint64_t magic;
    size_t mapped_size;  // mapped blocks: the whole mapping
    void* heap_base;     // heap blocks: what malloc returned
};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

constexpr size_t page_size = 4096;

void* alignedBlock(size_t bytes, size_t alignment, bool zeroed) {
    // Mapped blocks start 64 bytes into a page and heap blocks on a multiple of 64, so no stricter
    // alignment can be promised.
    if (alignment > header_size) return nullptr;
    if (bytes > SIZE_MAX - 2 * 4096) return nullptr;
    if (bytes >= map_threshold) {
        const size_t page = 4096;
        // Rounds up to whole pages: 262144 bytes plus the header make 262208, which takes 65 pages
        // or 266240 bytes.
        const size_t total = (bytes + header_size + page - 1) / page * page;
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        auto* header = static_cast<BlockHeader*>(base);
        *header = BlockHeader{magic_map, total, nullptr};
        return static_cast<uint8_t*>(base) + header_size;
    }
    void* base = std::malloc(bytes + 2 * header_size);
    if (!base) return nullptr;
    // Lands 64 to 127 bytes past base, leaving room for the header in front and for all the bytes
    // behind. A base of 0x1010 gives 0x1080.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(base) + 2 * header_size - 1) & ~uintptr_t(header_size - 1);
    auto* header = reinterpret_cast<BlockHeader*>(start - sizeof(BlockHeader));
    *header = BlockHeader{magic_heap, 0, base};
    void* pointer = reinterpret_cast<void*>(start);
    if (zeroed) {
        if (bytes >= 4 * page_size) populate(pointer, bytes);  // one request before the clearing
        std::memset(pointer, 0, bytes);
    }
    return pointer;
}

void freeBlock(void* pointer) {
    if (!pointer) return;
    auto* mapped = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(pointer) - header_size);
    // Both places can be read for either kind of block. In a mapped block this one lies within the
    // 64 header bytes but past the fields written there, so it still holds the mapping's zeros and
    // cannot match magic_heap.
    auto* heap = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(pointer) - sizeof(BlockHeader));
    if (heap->magic == magic_heap) {
        heap->magic = 0;
        std::free(heap->heap_base);
    } else if (mapped->magic == magic_map) {
        mapped->magic = 0;
        munmap(mapped, mapped->mapped_size);
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))  // the fallback writes each page's byte back, poisoned or not
#endif
void populate(void* pointer, size_t bytes) {
    if (!pointer || bytes == 0) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(pointer) & ~uintptr_t(page_size - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(pointer) + bytes;
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) return;
    // An older kernel: write each page's first byte back to itself.
    for (uintptr_t page = first; page < end; page += page_size) {
        // The first page may begin before the block, so the touch is moved up to the block's own
        // first byte. For 0x2000 bytes at 0x1040 the touched addresses are 0x1040, 0x2000 and
        // 0x3000.
        volatile uint8_t* byte = reinterpret_cast<volatile uint8_t*>(std::max(page, reinterpret_cast<uintptr_t>(pointer)));
        *byte = *byte;
    }
}

void* GeneralMemorySource::allocate(size_t bytes, size_t alignment, bool zeroed) {
    return alignedBlock(bytes, alignment, zeroed);
}

void GeneralMemorySource::free(void* pointer) { freeBlock(pointer); }

void* ArenaMemorySource::allocate(size_t bytes, size_t alignment, bool zeroed) {
    if (fail_after_ == 0) return nullptr;
    void* pointer = alignedBlock(bytes, alignment, zeroed);
    if (!pointer) return nullptr;
    try {
        // Growing the list can throw; the block is then given back, as reset would never find it.
        blocks_.push_back(pointer);
    } catch (...) {
        freeBlock(pointer);
        return nullptr;
    }
    if (fail_after_ != SIZE_MAX) --fail_after_;
    return pointer;
}

void ArenaMemorySource::free(void* pointer) {
    if (!pointer) return;
    auto it = std::find(blocks_.rbegin(), blocks_.rend(), pointer);
    if (it == blocks_.rend()) return;
    // Steps the reverse iterator once so that its base points at the found element and not the one
    // after it.
    blocks_.erase(std::next(it).base());
    freeBlock(pointer);
}

void ArenaMemorySource::reset() {
    for (void* pointer : blocks_) freeBlock(pointer);
    blocks_.clear();
    fail_after_ = SIZE_MAX;
}

void* FixedMemorySource::allocate(size_t bytes, size_t alignment, bool zeroed) {
    if (alignment == 0) alignment = 1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base_) + used_;
    // The address is aligned, not the offset, and alignment must be a power of two. With base
    // 0x1008, 10 bytes used and alignment 16, the block starts at 0x1020, offset 24.
    const uintptr_t aligned = (start + alignment - 1) & ~(uintptr_t(alignment) - 1);
    const size_t offset = aligned - reinterpret_cast<uintptr_t>(base_);
    if (offset > size_ || bytes > size_ - offset) {
        refused_ = true;
        return nullptr;
    }
    used_ = offset + bytes;
    if (zeroed) std::memset(base_ + offset, 0, bytes);
    return base_ + offset;
}

}  // namespace allocators
