#pragma once
// The automatic layout's engine. `layout` takes every node and cable of one run, sets the
// modulators (nodes that only send control or gates) apart, splits the rest into
// connected components, lays each out in columns (`layoutMain`, a layered drawing read
// left to right), puts the modulators the columns did not take into rows above their
// component, stacks the components, lines up the unconnected nodes underneath, and
// moves the whole result to the former bounding box's top-left corner.
//
// Units: grid units, x to the right, y downwards. A node's box runs from the top of its
// title band over the band and the body; its full height is height + title.
//
// All working memory comes from the caller's scratch arena and is released with it;
// nothing is freed piece by piece. Main thread only; no locks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/allocators.h"
#include "base/error.h"

namespace gui::layout_engine {

// A bump allocator in chunks taken from a parent source; frees are ignored and
// everything goes back at once when it is released or destroyed.
class ScratchArena final : public allocators::MemorySource {
public:
    explicit ScratchArena(allocators::MemorySource& parent = allocators::general_memory_source) : parent_(parent) {}
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;
    ~ScratchArena() override { release(); }

    void* allocate(size_t bytes, size_t alignment, bool zeroed = true) override;
    void free(void*) override {}
    void release();

private:
    struct Chunk {
        Chunk* next;
        size_t size;  // usable bytes after the header
        size_t used;
    };
    static constexpr size_t chunk_bytes = 256 * 1024;
    allocators::MemorySource& parent_;
    Chunk* head_ = nullptr;
};

// A growable array in a scratch arena, for plain records. Growing copies into a new
// block; the old one stays in the arena until it is released.
template <typename T>
struct List {
    static_assert(std::is_trivially_copyable_v<T>);
    T* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
    T& back() { return items[count - 1]; }
    std::span<T> span() { return {items, count}; }
    std::span<const T> span() const { return {items, count}; }

    // False (the list unchanged) when the arena has no room.
    bool reserve(allocators::MemorySource& memory, uint32_t wanted) {
        if (wanted <= capacity) return true;
        uint32_t grown = capacity < 4 ? 4 : capacity;
        while (grown < wanted) grown = grown > UINT32_MAX / 2 ? wanted : grown * 2;
        if (size_t(grown) > SIZE_MAX / sizeof(T)) return false;
        T* fresh = static_cast<T*>(memory.allocate(size_t(grown) * sizeof(T), alignof(T), false));
        if (!fresh) return false;
        if (count) std::memcpy(fresh, items, size_t(count) * sizeof(T));
        items = fresh;
        capacity = grown;
        return true;
    }
    bool push(allocators::MemorySource& memory, const T& value) {
        if (count == UINT32_MAX || !reserve(memory, count + 1)) return false;
        items[count++] = value;
        return true;
    }
    // Sets the size to `n`, every element `value`.
    bool assign(allocators::MemorySource& memory, uint32_t n, const T& value) {
        if (!reserve(memory, n)) return false;
        for (uint32_t i = 0; i < n; ++i) items[i] = value;
        count = n;
        return true;
    }
    bool copyFrom(allocators::MemorySource& memory, const List& other) {
        count = 0;
        if (!reserve(memory, other.count)) return false;
        if (other.count) std::memcpy(items, other.items, size_t(other.count) * sizeof(T));
        count = other.count;
        return true;
    }
};

// A map from 64-bit keys to plain values in a scratch arena (open addressing).
template <typename V>
class U64Map {
public:
    // The value of `key`, inserted as V{} when new; nullptr when the arena has no room.
    V* findOrInsert(allocators::MemorySource& memory, uint64_t key) {
        if ((count_ + 1) * 2 > capacity_ && !grow(memory)) return nullptr;
        size_t i = slotOf(key);
        while (used_[i]) {
            if (keys_[i] == key) return &values_[i];
            i = (i + 1) & (capacity_ - 1);
        }
        used_[i] = 1;
        keys_[i] = key;
        values_[i] = V{};
        ++count_;
        return &values_[i];
    }
    const V* find(uint64_t key) const {
        if (capacity_ == 0) return nullptr;
        for (size_t i = slotOf(key); used_[i]; i = (i + 1) & (capacity_ - 1))
            if (keys_[i] == key) return &values_[i];
        return nullptr;
    }
    void clear() {
        if (used_) std::memset(used_, 0, capacity_);
        count_ = 0;
    }

private:
    size_t slotOf(uint64_t key) const { return size_t((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 7) & (capacity_ - 1); }
    bool grow(allocators::MemorySource& memory) {
        const size_t fresh_capacity = capacity_ ? capacity_ * 2 : 64;
        auto* keys = static_cast<uint64_t*>(memory.allocate(fresh_capacity * sizeof(uint64_t), alignof(uint64_t), false));
        auto* values = static_cast<V*>(memory.allocate(fresh_capacity * sizeof(V), alignof(V), false));
        auto* used = static_cast<uint8_t*>(memory.allocate(fresh_capacity, 1, true));
        if (!keys || !values || !used) return false;
        const size_t old_capacity = capacity_;
        uint64_t* old_keys = keys_;
        V* old_values = values_;
        uint8_t* old_used = used_;
        keys_ = keys, values_ = values, used_ = used, capacity_ = fresh_capacity;
        for (size_t i = 0; i < old_capacity; ++i) {
            if (!old_used[i]) continue;
            size_t j = slotOf(old_keys[i]);
            while (used_[j]) j = (j + 1) & (capacity_ - 1);
            used_[j] = 1, keys_[j] = old_keys[i], values_[j] = old_values[i];
        }
        return true;
    }

    uint64_t* keys_ = nullptr;
    V* values_ = nullptr;
    uint8_t* used_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

// One node of a run. The array is sorted by node id; a node index is a position in it.
struct LayoutNode {
    uint32_t id = 0;
    float width = 0;
    float height = 0;            // the body
    float title = 0;             // the title band above the body: 1, or 0 without one
    float x = 0;                 // left edge before the layout
    float y = 0;                 // top of the box before the layout (body top - title)
    uint32_t component = 0;      // written by `layout`
    float out_x = 0;             // resulting left edge
    float out_y = 0;             // resulting top of the box
    bool modulator = false;      // a modulator attached to a component
    bool inline_modulator = false;  // the columns took it in

    float fullHeight() const { return height + title; }
};

// One cable of a run, between node indices.
struct LayoutEdge {
    uint32_t from = 0;
    uint32_t to = 0;
    float from_offset = 0;  // the source port below the source node's top
    float to_offset = 0;    // the target port below the target node's top
    bool control = false;   // the source port carries Control, Gate or their lists
};

struct LayoutComponent {
    List<uint32_t> nodes;       // node indices of its ordinary nodes, ascending
    List<uint32_t> modulators;  // node indices of the modulators attached to it, ascending
    List<uint32_t> edges;       // cables between two of its ordinary nodes, ascending
    float top = 0;              // smallest y of its nodes and modulators
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // bounding box of the result
    bool lone = false;          // a single node without cables or modulators
};

// A vertex of the layered graph: a node, or a dummy on a cable that spans columns.
struct Vert {
    List<uint64_t> groups;  // group hashes, outermost first
    uint32_t node = 0;      // node index; 0 for a dummy
    bool real = false;
    uint32_t layer = 0;
    float height = 0;       // full height; 0 for a dummy
    float width = 0;        // 0 for a dummy
    float y = 0;            // top in its column
    float key = 0;          // sort key of the ordering
};

// A segment between vertices of adjacent layers (`from` in the lower layer).
struct Seg {
    uint32_t from = 0;
    uint32_t to = 0;
    float from_offset = 0;  // port offsets at the two ends; 0 at a dummy
    float to_offset = 0;
    float weight = 0;
    float count = 1;        // cables merged into it
};

struct GroupSum {
    float sum = 0;
    float count = 0;
};

// The working state of one `layoutMain` call.
struct LayeredGraph {
    allocators::MemorySource* memory = nullptr;
    List<Vert> verts;
    List<Seg> segs;
    List<List<uint32_t>> layers;  // per layer, its vertices in order
    List<List<uint32_t>> ins;     // per vertex, the segments ending there
    List<List<uint32_t>> outs;    // per vertex, the segments starting there
    List<uint32_t> pos;           // per vertex, its index within its layer
    U64Map<GroupSum> group_sums;  // rebuilt for every layer sort
    uint32_t sweeps = 0;          // crossing-reduction sweeps run
};

// Lays out one connected component in columns. Writes out_x and out_y (relative to the
// component: smallest top 0, first column at x 0) of its ordinary nodes and of the
// modulators it takes into the columns (setting their inline_modulator). OutOfMemory
// when the arena runs out. `inspect`, when given, receives the final working graph
// (its lists stay in the arena).
Status layoutMain(allocators::MemorySource& scratch, std::span<LayoutNode> nodes, std::span<const LayoutEdge> edges,
                  const LayoutComponent& component, LayeredGraph* inspect = nullptr);

// Sorts one layer's vertices: group members together, groups by the mean key of their
// members, others by their own key; stable. Sets pos of the layer's vertices.
Status sortLayerByKey(LayeredGraph& graph, List<uint32_t>& layer);

// Crossings between the segments of every pair of adjacent layers, ports counted.
uint32_t totalCrossings(const LayeredGraph& graph);

// Lays out a whole run. On success every node's out_x, out_y hold its new top-left
// corner, before rounding; zero nodes succeed and change nothing.
Status layout(allocators::MemorySource& scratch, std::span<LayoutNode> nodes, std::span<const LayoutEdge> edges);

}  // namespace gui::layout_engine
