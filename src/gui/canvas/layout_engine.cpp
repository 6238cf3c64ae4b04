/*
 * Arranges nodes and cables into left-to-right columns. layout tells signal nodes from modulators,
 * splits the graph into connected components, lays out each one and stacks the results, with
 * unconnected nodes in rows at the bottom. For one component, layoutMain breaks cycles, assigns
 * layers, orders each layer to reduce crossings and settles the heights; placeModulatorRows then
 * puts the remaining modulators above, which needs the positions layoutMain wrote. ScratchArena
 * hands out memory in chunks and gives it all back together. A failed allocation ends the run with
 * OutOfMemory.
 */
#include "gui/canvas/layout_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/wyhash.h"

namespace gui::layout_engine {

using allocators::MemorySource;

// --- Scratch arena -------------------------------------------------------------------

void* ScratchArena::allocate(size_t bytes, size_t alignment, bool zeroed) {
    // The rounding in fit works only for powers of two, and chunks are requested at 64-byte
    // alignment, so larger requests are refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 64) return nullptr;
    // An empty request still takes one byte, so it gets a valid address of its own.
    if (bytes == 0) bytes = 1;
    auto fit = [&](Chunk* chunk) -> void* {
        const uintptr_t base = reinterpret_cast<uintptr_t>(chunk + 1);
        // Rounds the next unused address up to the alignment: address 100 with alignment 8 becomes
        // (100 + 7) with the low three bits cleared, 104.
        const uintptr_t start = (base + chunk->used + alignment - 1) & ~uintptr_t(alignment - 1);
        // Compares against the room left instead of adding bytes to the start, so a huge request
        // cannot wrap around and seem to fit.
        if (start - base > chunk->size || bytes > chunk->size - (start - base)) return nullptr;
        chunk->used = start - base + bytes;
        return reinterpret_cast<void*>(start);
    };
    // Only the newest chunk is tried; room left at the end of older ones stays unused until
    // release.
    void* pointer = head_ ? fit(head_) : nullptr;
    if (!pointer) {
        // Keeps the size sums below from overflowing.
        if (bytes > SIZE_MAX - chunk_bytes - sizeof(Chunk) - 64) return nullptr;
        // Padding takes at most alignment - 1 bytes, so with the extra alignment the second call
        // of fit succeeds. Requests larger than a normal chunk get one of their own size.
        const size_t size = std::max(chunk_bytes, bytes + alignment);
        void* raw = parent_.allocate(sizeof(Chunk) + size, 64, false);
        if (!raw) return nullptr;
        Chunk* chunk = static_cast<Chunk*>(raw);
        *chunk = {head_, size, 0};
        head_ = chunk;
        pointer = fit(chunk);
    }
    // The parent was asked for memory that need not be zeroed, so it is cleared here, for the
    // requested bytes only.
    if (zeroed) std::memset(pointer, 0, bytes);
    return pointer;
}

void ScratchArena::release() {
    while (head_) {
        // The link is stored inside the chunk, so it is read before the chunk is freed. Every
        // pointer the arena handed out ends here.
        Chunk* next = head_->next;
        parent_.free(head_);
        head_ = next;
    }
}

// --- Helpers -------------------------------------------------------------------------

namespace {

constexpr uint32_t none = UINT32_MAX;

Status outOfMemory() { return std::unexpected(Error::OutOfMemory); }

// Where along a vertex's side a port lies, as a fraction of the vertex's box, so that
// cables leaving one node from different ports are told apart.
float portFraction(float offset, float full_height) {
    if (full_height <= 0) return 0;
    // The result stays below 1, so added to a vertex's place in its column it never reaches the
    // next vertex. Offset 3 on a height of 5 gives 3 / 6 = 0.5.
    return std::clamp(offset / (full_height + 1), 0.0f, 0.99f);
}

// Rounds to the nearest half unit: 1.3 doubles to 2.6, rounds to 3 and gives 1.5.
float roundHalf(float v) { return std::round(2 * v) / 2; }

bool sameGroups(const List<uint64_t>& a, const List<uint64_t>& b) {
    // Two empty lists are equal without a memcmp, whose pointers must not be null even for zero
    // bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.items, b.items, a.size() * sizeof(uint64_t)) == 0);
}

template <typename T>
uint32_t commonPrefix(const List<T>& a, const List<T>& b) {
    // Compares elements byte by byte, so it suits only types without padding; here it runs on
    // group hashes.
    uint32_t i = 0;
    while (i < a.size() && i < b.size() && std::memcmp(&a[i], &b[i], sizeof(T)) == 0) ++i;
    return i;
}

// A list of `n` empty lists.
template <typename T>
bool emptyLists(MemorySource& memory, List<List<T>>& lists, uint32_t n) {
    return lists.assign(memory, n, List<T>{});
}

// The cable's source pair (source node, join node) of a signature, hashed as two
// little-endian u32, source first.
struct JoinPair {
    uint32_t source;
    uint32_t join;
};
// Signatures are hashed as raw bytes, so padding between the fields would let equal signatures
// hash differently.
static_assert(sizeof(JoinPair) == 8);

// A cable with its ends as indexes into the component; `edge` is its index in the caller's edge
// list, where the port offsets are.
struct LocalCable {
    uint32_t from, to, edge;
};

// An oriented cable: `from` precedes `to` in the order in use; `reversed` when the
// cable really runs from `to` to `from`.
struct GE {
    uint32_t from, to, edge;
    bool reversed;
};

// The y one segment would like its vertex to have so that the segment runs level, and how
// strongly. `outgoing` settles ties in the median.
struct Wish {
    float value;
    float weight;
    bool outgoing;
};

// A run of neighbours in a column that move as one, first to last inclusive. Its position is
// weighted_sum / weight, so two blocks merge by adding both sums.
struct Block {
    double weight;
    double weighted_sum;
    uint32_t first, last;
};

// A segment end on the scale of its column: the vertex's place plus the port's fraction. This
// orders cables from one vertex by port as well as cables from different vertices.
float fractionalFrom(const LayeredGraph& g, const Seg& s) {
    return float(g.pos[s.from]) + portFraction(s.from_offset, g.verts[s.from].height);
}
float fractionalTo(const LayeredGraph& g, const Seg& s) {
    return float(g.pos[s.to]) + portFraction(s.to_offset, g.verts[s.to].height);
}

// The gap between two vertices that follow each other in a column.
float columnGap(const Vert& upper, const Vert& lower) {
    // Two nodes stay 2 apart, a node and a passing cable 1.5, two passing cables 1.
    float gap = upper.real && lower.real ? 2.0f : (upper.real || lower.real ? 1.5f : 1.0f);
    if (!sameGroups(upper.groups, lower.groups)) {
        // Different groups stand further apart: 3.5 when they share the outermost group, 6 when
        // they do not or when one vertex has no group.
        const bool share_first = !upper.groups.empty() && !lower.groups.empty() && upper.groups[0] == lower.groups[0];
        gap = std::max(gap, share_first ? 3.5f : 6.0f);
    }
    return gap;
}

// `into` must already have as many layers as `from`; only the contents of each layer are replaced.
bool copyOrder(MemorySource& memory, List<List<uint32_t>>& into, const List<List<uint32_t>>& from) {
    for (uint32_t l = 0; l < from.size(); ++l)
        if (!into[l].copyFrom(memory, from[l])) return false;
    return true;
}

}  // namespace

// --- Layer sort and crossings ----------------------------------------------------------

Status sortLayerByKey(LayeredGraph& g, List<uint32_t>& layer) {
    if (layer.empty()) return {};
    // The sums describe this layer only; a group's members in other layers must not pull on its
    // value.
    g.group_sums.clear();
    for (uint32_t v : layer) {
        // A vertex counts towards every group on its path, so a group's value is the mean key of
        // all its members in this layer, nested ones included.
        for (uint64_t hash : g.verts[v].groups) {
            GroupSum* sum = g.group_sums.findOrInsert(*g.memory, hash);
            if (!sum) return outOfMemory();
            sum->sum += g.verts[v].key;
            sum->count += 1;
        }
    }
    auto groupValue = [&](uint64_t hash) {
        const GroupSum* sum = g.group_sums.find(hash);
        return sum && sum->count > 0 ? sum->sum / sum->count : 0.0f;
    };
    // b comes before a: compared at the first depth where their groups part.
    auto before = [&](uint32_t b, uint32_t a) {
        const Vert& va = g.verts[a];
        const Vert& vb = g.verts[b];
        uint32_t i = 0;
        while (i < va.groups.size() && i < vb.groups.size() && va.groups[i] == vb.groups[i]) ++i;
        const bool a_ended = i >= va.groups.size(), b_ended = i >= vb.groups.size();
        // With identical paths only the vertices' own keys matter.
        if (a_ended && b_ended) return vb.key < va.key;
        // Past the shared part, a vertex is represented by the mean of its group, or by its own
        // key when its path has ended. All members of a group thus compare alike with an outsider,
        // which keeps the group together in the column.
        const float value_a = a_ended ? va.key : groupValue(va.groups[i]);
        const float value_b = b_ended ? vb.key : groupValue(vb.groups[i]);
        if (value_b < value_a) return true;
        if (value_b > value_a) return false;
        // On equal values an ungrouped vertex goes before a group, and two groups are ordered by
        // hash. Without this, groups of equal value could mix.
        if (a_ended != b_ended) return b_ended;
        return vb.groups[i] < va.groups[i];
    };
    // Insertion sort that moves a vertex only past those it strictly precedes, so equal keys keep
    // their previous order.
    for (uint32_t i = 1; i < layer.size(); ++i) {
        const uint32_t b = layer[i];
        uint32_t j = i;
        while (j > 0 && before(b, layer[j - 1])) {
            layer[j] = layer[j - 1];
            --j;
        }
        layer[j] = b;
    }
    // The crossing count and the sweeps read positions from g.pos, so it has to follow every
    // change of a layer's order.
    for (uint32_t i = 0; i < layer.size(); ++i) g.pos[layer[i]] = i;
    return {};
}

uint32_t totalCrossings(const LayeredGraph& g) {
    if (g.layers.size() < 2) return 0;
    uint32_t crossings = 0;
    for (uint32_t l = 0; l + 1 < g.layers.size(); ++l) {
        const List<uint32_t>& layer = g.layers[l];
        // Every pair of segments leaving this layer once.
        for (uint32_t i = 0; i < layer.size(); ++i) {
            for (uint32_t s1 : g.outs[layer[i]]) {
                // Ends are compared with their port fractions, so two cables between the same pair
                // of vertices can cross as well.
                const float p1 = fractionalFrom(g, g.segs[s1]), q1 = fractionalTo(g, g.segs[s1]);
                for (uint32_t j = 0; j <= i; ++j) {
                    for (uint32_t s2 : g.outs[layer[j]]) {
                        // Two segments leaving the same vertex would otherwise be met twice, once
                        // in each order.
                        if (j == i && s2 >= s1) continue;
                        const float p2 = fractionalFrom(g, g.segs[s2]), q2 = fractionalTo(g, g.segs[s2]);
                        // A negative product means the two ends are in opposite order: starts 0
                        // and 1 with ends 1 and 0 give -1 x 1. A shared start or end gives 0 and
                        // does not count.
                        if ((p1 - p2) * (q1 - q2) < 0) ++crossings;
                    }
                }
            }
        }
    }
    return crossings;
}

// --- One component in columns ----------------------------------------------------------

Status layoutMain(MemorySource& m, std::span<LayoutNode> nodes, std::span<const LayoutEdge> edges,
                  const LayoutComponent& component, LayeredGraph* inspect) {
    // The first half works on local indexes, a node's place in component.nodes; from node_groups
    // on, lists are indexed by node, and the layered graph has vertex indexes of its own.
    const uint32_t n = component.nodes.size();
    const uint32_t node_count = uint32_t(nodes.size());
    if (n == 0) return {};

    List<uint32_t> local;
    // Nodes outside the component's signal nodes keep `none`, which drops their cables from the
    // steps below.
    if (!local.assign(m, node_count, none)) return outOfMemory();
    for (uint32_t i = 0; i < n; ++i) local[component.nodes[i]] = i;

    // Local cables, with each vertex's cables out and in.
    List<LocalCable> cables;
    List<List<uint32_t>> cables_out, cables_in;
    if (!emptyLists(m, cables_out, n) || !emptyLists(m, cables_in, n)) return outOfMemory();
    for (uint32_t e : component.edges) {
        if (e >= edges.size()) continue;
        const uint32_t from = local[edges[e].from], to = local[edges[e].to];
        // A cable from a node to itself has no direction between columns and would keep the node
        // from ever becoming a source or sink.
        if (from == none || to == none || from == to) continue;
        const uint32_t index = cables.size();
        if (!cables.push(m, {from, to, e}) || !cables_out[from].push(m, index) || !cables_in[to].push(m, index))
            return outOfMemory();
    }

    // Cycle removal: sinks to the right list, sources to the left, and when neither
    // exists the vertex with the most surplus of outgoing cables to the left.
    List<int32_t> in_degree, out_degree;
    List<uint8_t> removed;
    if (!in_degree.assign(m, n, 0) || !out_degree.assign(m, n, 0) || !removed.assign(m, n, 0)) return outOfMemory();
    for (const LocalCable& c : cables) ++out_degree[c.from], ++in_degree[c.to];
    List<uint32_t> left, right;
    uint32_t remaining = n;
    // Takes a vertex out and lowers the degrees of the neighbours still present, so degrees
    // describe only what remains. New sources and sinks may appear, some of them later in the same
    // scan.
    auto remove = [&](uint32_t v) {
        removed[v] = 1;
        --remaining;
        for (uint32_t c : cables_out[v])
            if (!removed[cables[c].to]) --in_degree[cables[c].to];
        for (uint32_t c : cables_in[v])
            if (!removed[cables[c].from]) --out_degree[cables[c].from];
    };
    while (remaining > 0) {
        bool removed_any = false;
        for (uint32_t v = 0; v < n; ++v) {
            if (removed[v]) continue;
            // Tested before the source case, so a vertex with no cables left on either side goes
            // to the right list.
            if (out_degree[v] == 0) {
                if (!right.push(m, v)) return outOfMemory();
                remove(v);
                removed_any = true;
            } else if (in_degree[v] == 0) {
                if (!left.push(m, v)) return outOfMemory();
                remove(v);
                removed_any = true;
            }
        }
        // A cycle is broken only when a whole scan found neither a source nor a sink.
        if (removed_any) continue;
        uint32_t best = none;
        for (uint32_t v = 0; v < n; ++v) {
            if (removed[v]) continue;
            if (best == none) {
                best = v;
                continue;
            }
            const int32_t d = out_degree[v] - in_degree[v], best_d = out_degree[best] - in_degree[best];
            // Equal surplus goes to the node standing further left. With A and B feeding each
            // other and A on the left, A is taken first, B is then a sink, and only the cable from
            // B to A is turned round.
            if (d > best_d || (d == best_d && nodes[component.nodes[v]].x < nodes[component.nodes[best]].x)) best = v;
        }
        if (!left.push(m, best)) return outOfMemory();
        remove(best);
    }
    List<uint32_t> order, rank;
    if (!order.reserve(m, n) || !rank.assign(m, n, 0)) return outOfMemory();
    for (uint32_t v : left) order.push(m, v);
    // Sinks were collected from the end inwards, so the right list is read backwards.
    for (uint32_t i = right.size(); i-- > 0;) order.push(m, right[i]);
    for (uint32_t i = 0; i < n; ++i) rank[order[i]] = i;

    List<GE> ges;
    List<List<uint32_t>> ge_out, ge_in;
    if (!emptyLists(m, ge_out, n) || !emptyLists(m, ge_in, n)) return outOfMemory();
    for (const LocalCable& c : cables) {
        // A cable that runs against the order is stored turned round, which leaves no cycles. The
        // flag lets its port offsets be swapped back later.
        const bool reversed = rank[c.from] > rank[c.to];
        const GE ge = reversed ? GE{c.to, c.from, c.edge, true} : GE{c.from, c.to, c.edge, false};
        const uint32_t index = ges.size();
        if (!ges.push(m, ge) || !ge_out[ge.from].push(m, index) || !ge_in[ge.to].push(m, index)) return outOfMemory();
    }

    // Layers: longest path, then balancing towards the side with fewer cables.
    List<int32_t> layer;
    if (!layer.assign(m, n, 0)) return outOfMemory();
    // Following `order`, the layers of all predecessors are final when a vertex reads them. With
    // cables A to B, B to C and A to C, the layers are 0, 1 and 2.
    for (uint32_t v : order)
        for (uint32_t g : ge_in[v]) layer[v] = std::max(layer[v], layer[ges[g].from] + 1);
    if (!ges.empty()) {
        // A vertex with more inputs moves as far left as they allow, one with more outputs as far
        // right, which shortens cables without turning any. A node at layer 0 whose only cable
        // goes to layer 3 moves to 2. One move can allow another, hence the repeated passes, at
        // most 16.
        for (int pass = 0; pass < 16; ++pass) {
            bool moved = false;
            for (uint32_t v = 0; v < n; ++v) {
                const uint32_t inputs = ge_in[v].size(), outputs = ge_out[v].size();
                int32_t wanted = layer[v];
                if (inputs > outputs) {
                    // The extreme start value never survives: more inputs than outputs means at
                    // least one input, and likewise for outputs below.
                    wanted = std::numeric_limits<int32_t>::min();
                    for (uint32_t g : ge_in[v]) wanted = std::max(wanted, layer[ges[g].from] + 1);
                } else if (outputs > inputs) {
                    wanted = std::numeric_limits<int32_t>::max();
                    for (uint32_t g : ge_out[v]) wanted = std::min(wanted, layer[ges[g].to] - 1);
                }
                if (wanted != layer[v]) {
                    layer[v] = wanted;
                    moved = true;
                }
            }
            if (!moved) break;
        }
    }

    // Groups: a signature lists the joins downstream of a vertex that all its paths
    // share, farthest first; its prefixes name the nested groups.
    List<uint8_t> join;
    // A join is fed by at least two different vertices through cables that were not turned round;
    // several cables from one source do not make one.
    if (!join.assign(m, n, 0)) return outOfMemory();
    for (uint32_t v = 0; v < n; ++v) {
        uint32_t first_source = none;
        for (uint32_t g : ge_in[v]) {
            if (ges[g].reversed) continue;
            if (first_source == none) {
                first_source = ges[g].from;
            } else if (ges[g].from != first_source) {
                join[v] = 1;
                break;
            }
        }
    }
    List<List<JoinPair>> signature;
    if (!emptyLists(m, signature, n)) return outOfMemory();
    // Walks the order backwards, so the signatures of a vertex's targets are complete before it
    // reads them.
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t v = order[i];
        bool first = true;
        List<JoinPair>& sig = signature[v];
        for (uint32_t g : ge_out[v]) {
            if (ges[g].reversed) continue;
            const uint32_t t = ges[g].to;
            const List<JoinPair>& downstream = signature[t];
            // The pair names the branch by which v enters the join t. Vertices upstream of v
            // inherit it, so each branch into a join becomes a group of its own.
            const JoinPair pair{component.nodes[v], component.nodes[t]};
            const uint32_t length = downstream.size() + (join[t] ? 1 : 0);
            // Reads the target's signature as if the pair for this cable were already appended to
            // it, without changing it.
            auto at = [&](uint32_t k) { return k < downstream.size() ? downstream[k] : pair; };
            if (first) {
                if (!sig.reserve(m, length)) return outOfMemory();
                for (uint32_t k = 0; k < length; ++k) sig.push(m, at(k));
                // An empty signature can mean that the paths share nothing, so this flag, not
                // emptiness, tells the first cable apart.
                first = false;
            } else {
                // Further cables only shorten the list to what all paths share: one path with
                // pairs p, q and another with p, r leave p.
                uint32_t k = 0;
                while (k < sig.size() && k < length && sig[k].source == at(k).source && sig[k].join == at(k).join) ++k;
                sig.count = k;
            }
        }
    }
    List<List<uint64_t>> prefix_hashes;
    if (!emptyLists(m, prefix_hashes, n)) return outOfMemory();
    U64Map<uint32_t> prefix_counts;
    for (uint32_t v = 0; v < n; ++v) {
        const List<JoinPair>& sig = signature[v];
        if (!prefix_hashes[v].reserve(m, sig.size())) return outOfMemory();
        // Each prefix gets a hash, so a vertex at depth 3 belongs to three nested groups. The
        // longer prefix includes the shorter one's pairs, which keeps inner groups of different
        // outer groups apart.
        for (uint32_t k = 1; k <= sig.size(); ++k) {
            const uint64_t hash = wyhash::hash(sig.items, size_t(k) * sizeof(JoinPair), 0);
            prefix_hashes[v].push(m, hash);
            uint32_t* count = prefix_counts.findOrInsert(m, hash);
            if (!count) return outOfMemory();
            ++*count;
        }
    }
    // Per node index: whether it stands in the columns, its layer and its group path.
    List<uint8_t> has_layer;
    List<int32_t> node_layer;
    List<List<uint64_t>> node_groups;
    if (!has_layer.assign(m, node_count, 0) || !node_layer.assign(m, node_count, 0) ||
        !emptyLists(m, node_groups, node_count))
        return outOfMemory();
    for (uint32_t v = 0; v < n; ++v) {
        List<uint64_t> path = prefix_hashes[v];
        uint32_t shared = 0;
        for (uint32_t k = 0; k < path.size(); ++k) {
            const uint32_t* count = prefix_counts.find(path[k]);
            // Groups with a single member are dropped. A longer prefix is never held by more
            // vertices than a shorter one, so cutting after the last shared prefix loses no shared
            // group.
            if (count && *count >= 2) shared = k + 1;
        }
        path.count = shared;
        const uint32_t node = component.nodes[v];
        has_layer[node] = 1;
        node_layer[node] = layer[v];
        node_groups[node] = path;
    }

    // Modulators whose targets all stand in the columns and share a group go into the
    // column before their leftmost target.
    for (uint32_t mod : component.modulators) nodes[mod].inline_modulator = false;
    List<uint8_t> handled;
    if (!handled.assign(m, node_count, 0)) return outOfMemory();
    // Signal nodes are settled already, so a modulator feeding only them is ready in the first
    // round.
    for (uint32_t v : component.nodes) handled[v] = 1;
    for (bool progress = !component.modulators.empty(); progress;) {
        progress = false;
        for (uint32_t mod : component.modulators) {
            if (handled[mod]) continue;
            const uint32_t own = nodes[mod].component;
            bool ready = true;
            // A modulator waits for all its targets in the component, which may be modulators too.
            // Modulators that feed each other in a circle never become ready and are left for the
            // rows.
            for (const LayoutEdge& e : edges)
                if (e.from == mod && e.to != mod && nodes[e.to].component == own && !handled[e.to]) ready = false;
            if (!ready) continue;
            handled[mod] = 1;
            progress = true;
            bool any_target = false, has_min = false;
            List<uint64_t> prefix;
            int32_t min_layer = 0;
            for (const LayoutEdge& e : edges) {
                if (e.from != mod || e.to == mod || nodes[e.to].component != own) continue;
                // A target outside the columns brings an empty path, so the common prefix becomes
                // empty and this modulator goes to the rows as well.
                const List<uint64_t> path = has_layer[e.to] ? node_groups[e.to] : List<uint64_t>{};
                if (!any_target) {
                    prefix = path;
                    any_target = true;
                } else {
                    // Narrowed target by target to the innermost group that holds all of them.
                    prefix.count = commonPrefix(prefix, path);
                }
                if (has_layer[e.to]) {
                    min_layer = has_min ? std::min(min_layer, node_layer[e.to]) : node_layer[e.to];
                    has_min = true;
                }
            }
            if (any_target && !prefix.empty() && has_min) {
                nodes[mod].inline_modulator = true;
                has_layer[mod] = 1;
                // Can be -1 when the leftmost target is in layer 0; the renumbering below puts it
                // right.
                node_layer[mod] = min_layer - 1;
                node_groups[mod] = prefix;
            }
        }
    }

    // Layers from 0.
    int32_t min_layer = std::numeric_limits<int32_t>::max(), max_layer = std::numeric_limits<int32_t>::min();
    for (uint32_t i = 0; i < node_count; ++i) {
        if (!has_layer[i]) continue;
        min_layer = std::min(min_layer, node_layer[i]);
        max_layer = std::max(max_layer, node_layer[i]);
    }
    for (uint32_t i = 0; i < node_count; ++i)
        if (has_layer[i]) node_layer[i] -= min_layer;
    const uint32_t layer_count = uint32_t(max_layer - min_layer) + 1;

    // The oriented cables by node index, with the cables of the inline modulators.
    List<GE> node_ges;
    // Translates local indexes to node indexes, so that the modulators, which have no local index,
    // can join the same list.
    for (const GE& ge : ges)
        if (!node_ges.push(m, {component.nodes[ge.from], component.nodes[ge.to], ge.edge, ge.reversed}))
            return outOfMemory();
    for (uint32_t i = 0; i < edges.size(); ++i) {
        const uint32_t a = edges[i].from, b = edges[i].to;
        if (a == b || !has_layer[a] || !has_layer[b]) continue;
        // Cables between two signal nodes are in the list already; adding them again would count
        // them twice.
        if (!nodes[a].inline_modulator && !nodes[b].inline_modulator) continue;
        // Segments join neighbouring columns only, so a cable within one column cannot be
        // represented and has no influence on the order.
        if (node_layer[a] == node_layer[b]) continue;
        // Inline modulators took no part in the cycle removal, so their cables are pointed
        // rightwards by layer here.
        const GE ge = node_layer[a] < node_layer[b] ? GE{a, b, i, false} : GE{b, a, i, true};
        if (!node_ges.push(m, ge)) return outOfMemory();
    }

    // Vertices and segments.
    LayeredGraph g;
    g.memory = &m;
    List<uint32_t> vert_of;
    if (!vert_of.assign(m, node_count, none)) return outOfMemory();
    for (uint32_t i = 0; i < node_count; ++i) {
        if (!has_layer[i]) continue;
        vert_of[i] = g.verts.size();
        Vert vert;
        vert.groups = node_groups[i];
        vert.node = i;
        vert.real = true;
        vert.layer = uint32_t(node_layer[i]);
        vert.height = nodes[i].fullHeight();
        vert.width = nodes[i].width;
        if (!g.verts.push(m, vert)) return outOfMemory();
    }
    // Zero marks a new entry, which is why the index is stored plus one.
    U64Map<uint32_t> seg_index;  // (from, to) -> segment index + 1
    auto addSeg = [&](uint32_t from, uint32_t to, float from_offset, float to_offset) -> bool {
        uint32_t* slot = seg_index.findOrInsert(m, (uint64_t(from) << 32) | to);
        if (!slot) return false;
        if (*slot != 0) {
            Seg& s = g.segs[*slot - 1];
            // Running mean over the merged cables: an offset of 2 with count 1, joined by a cable
            // at 4, becomes (2 x 1 + 4) / 2 = 3. The count must be raised after both means.
            s.from_offset = (s.from_offset * s.count + from_offset) / (s.count + 1);
            s.to_offset = (s.to_offset * s.count + to_offset) / (s.count + 1);
            s.count += 1;
            return true;
        }
        if (!g.segs.push(m, Seg{from, to, from_offset, to_offset, 0, 1})) return false;
        *slot = g.segs.size();
        return true;
    };
    for (const GE& ge : node_ges) {
        const uint32_t tail = vert_of[ge.from], head = vert_of[ge.to];
        const LayoutEdge& cable = edges[ge.edge];
        // A turned cable starts at its original target, so its two port offsets change places.
        const float tail_offset = ge.reversed ? cable.to_offset : cable.from_offset;
        const float head_offset = ge.reversed ? cable.from_offset : cable.to_offset;
        const uint32_t tail_layer = g.verts[tail].layer, head_layer = g.verts[head].layer;
        if (head_layer <= tail_layer) continue;  // never: every oriented cable runs rightwards
        // Passing points take the groups of the cable's right end, or of its left end when that
        // has none, so a long cable stays with its branch instead of cutting through another.
        const List<uint64_t> dummy_groups = g.verts[head].groups.empty() ? g.verts[tail].groups : g.verts[head].groups;
        uint32_t previous = tail;
        // One dummy vertex for each column passed, so every segment spans exactly one gap between
        // columns. A cable from layer 1 to layer 4 gets dummies in 2 and 3 and three segments.
        // Each long cable makes its own dummies, so only cables between neighbouring columns merge
        // into one segment.
        for (uint32_t l = tail_layer + 1; l < head_layer; ++l) {
            Vert dummy;
            dummy.groups = dummy_groups;
            dummy.layer = l;
            const uint32_t index = g.verts.size();
            if (!g.verts.push(m, dummy)) return outOfMemory();
            if (!addSeg(previous, index, previous == tail ? tail_offset : 0, 0)) return outOfMemory();
            previous = index;
        }
        if (!addSeg(previous, head, previous == tail ? tail_offset : 0, head_offset)) return outOfMemory();
    }
    for (Seg& s : g.segs) {
        const bool from_real = g.verts[s.from].real, to_real = g.verts[s.to].real;
        // The more a segment is part of a long cable, the harder it pulls: 1 between two nodes, 2
        // at the end of a long cable, 8 between dummies. This keeps long runs straight.
        s.weight = s.count * (from_real && to_real ? 1.0f : (from_real || to_real ? 2.0f : 8.0f));
    }
    const uint32_t vert_count = g.verts.size();
    if (!emptyLists(m, g.ins, vert_count) || !emptyLists(m, g.outs, vert_count) ||
        !emptyLists(m, g.layers, layer_count) || !g.pos.assign(m, vert_count, 0))
        return outOfMemory();
    for (uint32_t s = 0; s < g.segs.size(); ++s)
        if (!g.outs[g.segs[s].from].push(m, s) || !g.ins[g.segs[s].to].push(m, s)) return outOfMemory();
    for (uint32_t v = 0; v < vert_count; ++v) {
        // The position is read before the push, when the size is the index the vertex is about to
        // get.
        g.pos[v] = g.layers[g.verts[v].layer].size();
        if (!g.layers[g.verts[v].layer].push(m, v)) return outOfMemory();
    }

    // Initial order: the user's top-to-bottom arrangement.
    for (uint32_t v = 0; v < vert_count; ++v)
        if (g.verts[v].real) g.verts[v].key = nodes[g.verts[v].node].y + g.verts[v].height / 2;
    // A dummy takes the key of the vertex before it. It has exactly one incoming segment, and
    // layers are visited left to right, so that key is set by then.
    for (uint32_t l = 0; l < layer_count; ++l)
        for (uint32_t v : g.layers[l])
            if (!g.verts[v].real) g.verts[v].key = g.verts[g.segs[g.ins[v][0]].from].key;
    for (uint32_t l = 0; l < layer_count; ++l)
        if (auto sorted = sortLayerByKey(g, g.layers[l]); !sorted) return sorted;

    // Crossing reduction: barycentre sweeps down and up, keeping the best order seen.
    uint32_t best = totalCrossings(g);
    List<List<uint32_t>> best_order;
    if (!emptyLists(m, best_order, layer_count) || !copyOrder(m, best_order, g.layers)) return outOfMemory();
    // Even sweeps order columns by their left neighbours, odd ones by their right neighbours; at
    // zero crossings nothing is left to gain.
    for (uint32_t sweep = 0; sweep < 24 && best > 0; ++sweep) {
        const bool down = sweep % 2 == 0;
        for (uint32_t step = 0; step + 1 < layer_count; ++step) {
            // The column at the starting edge has no neighbour to follow and is skipped: with 4
            // layers a down sweep visits 1, 2, 3 and an up sweep 2, 1, 0.
            const uint32_t l = down ? step + 1 : layer_count - 2 - step;
            for (uint32_t v : g.layers[l]) {
                const List<uint32_t>& segs = down ? g.ins[v] : g.outs[v];
                if (segs.empty()) {
                    // With no cables on this side there is no mean to take, so the vertex asks for
                    // the middle of its present place.
                    g.verts[v].key = float(g.pos[v]) + 0.5f;
                    continue;
                }
                float sum = 0;
                for (uint32_t s : segs) sum += down ? fractionalFrom(g, g.segs[s]) : fractionalTo(g, g.segs[s]);
                // The mean position of its neighbours' ports; the neighbouring column was sorted
                // in the step before, so its new positions already count.
                g.verts[v].key = sum / float(segs.size());
            }
            if (auto sorted = sortLayerByKey(g, g.layers[l]); !sorted) return sorted;
        }
        ++g.sweeps;
        const uint32_t crossings = totalCrossings(g);
        // A sweep can make things worse, so an order is kept only when it is strictly better than
        // the best so far.
        if (crossings < best) {
            best = crossings;
            if (!copyOrder(m, best_order, g.layers)) return outOfMemory();
        }
    }
    // The layers hold the last sweep's order, not the best one; after restoring it the positions
    // must be rebuilt too.
    if (!copyOrder(m, g.layers, best_order)) return outOfMemory();
    for (const List<uint32_t>& column : g.layers)
        for (uint32_t i = 0; i < column.size(); ++i) g.pos[column[i]] = i;

    // Transposition of neighbours of one group where that removes crossings.
    for (int pass = 0; pass < 8; ++pass) {
        bool swapped = false;
        for (List<uint32_t>& column : g.layers) {
            for (uint32_t j = 0; j + 1 < column.size(); ++j) {
                const uint32_t a = column[j], b = column[j + 1];
                // Exchanging vertices of different groups could tear a group apart, which the sort
                // took care to avoid.
                if (!sameGroups(g.verts[a].groups, g.verts[b].groups)) continue;
                // Counts crossings among the cables of these two only, with a above b and with b
                // above a. The exchange of direct neighbours changes no other pair's order.
                uint32_t now = 0, exchanged = 0;
                for (uint32_t sa : g.ins[a]) {
                    const float pa = fractionalFrom(g, g.segs[sa]);
                    for (uint32_t sb : g.ins[b]) {
                        const float pb = fractionalFrom(g, g.segs[sb]);
                        now += pa > pb;
                        exchanged += pb > pa;
                    }
                }
                for (uint32_t sa : g.outs[a]) {
                    const float qa = fractionalTo(g, g.segs[sa]);
                    for (uint32_t sb : g.outs[b]) {
                        const float qb = fractionalTo(g, g.segs[sb]);
                        now += qa > qb;
                        exchanged += qb > qa;
                    }
                }
                // A strict gain is required, so a pair with equal counts is not swapped back and
                // forth in every pass.
                if (exchanged < now) {
                    column[j] = b, column[j + 1] = a;
                    g.pos[b] = j, g.pos[a] = j + 1;
                    swapped = true;
                }
            }
        }
        if (!swapped) break;
    }

    // Column packing: each vertex's offset when the column is packed from 0.
    List<float> packed;
    // These offsets are the closest legal packing: two nodes of height 4 in the same group get 0
    // and 4 + 2 = 6. The placement below adds to them and never goes tighter.
    if (!packed.assign(m, vert_count, 0)) return outOfMemory();
    for (const List<uint32_t>& column : g.layers) {
        for (uint32_t i = 1; i < column.size(); ++i) {
            const Vert& upper = g.verts[column[i - 1]];
            packed[column[i]] = packed[column[i - 1]] + upper.height + columnGap(upper, g.verts[column[i]]);
        }
    }
    for (uint32_t v = 0; v < vert_count; ++v) g.verts[v].y = packed[v];

    // Vertical placement: each column moves towards where its cables want it, as close as
    // the packing allows (weighted isotonic regression over the packed offsets).
    List<float> y_after_27, targets, weights;
    List<Wish> wishes;
    List<Block> blocks;
    if (!y_after_27.assign(m, vert_count, 0)) return outOfMemory();
    // Passes 0 to 27 aim at weighted means, which spread movement through the graph; passes 28 to
    // 39 aim at weighted medians, which make more cables exactly level. The direction alternates
    // so that both ends influence each other.
    for (int pass = 0; pass < 40; ++pass) {
        for (uint32_t step = 0; step < layer_count; ++step) {
            const uint32_t l = pass % 2 == 0 ? step : layer_count - 1 - step;
            const List<uint32_t>& column = g.layers[l];
            if (!targets.assign(m, column.size(), 0) || !weights.assign(m, column.size(), 0)) return outOfMemory();
            for (uint32_t i = 0; i < column.size(); ++i) {
                const uint32_t v = column[i];
                wishes.count = 0;
                for (uint32_t si : g.ins[v]) {
                    const Seg& s = g.segs[si];
                    // The y at which both ports are level. A source at y 10 with its port at 3,
                    // into a port at 1, asks for 10 + 3 - 1 = 12.
                    if (!wishes.push(m, {g.verts[s.from].y + s.from_offset - s.to_offset, s.weight, false}))
                        return outOfMemory();
                }
                for (uint32_t si : g.outs[v]) {
                    const Seg& s = g.segs[si];
                    if (!wishes.push(m, {g.verts[s.to].y + s.to_offset - s.from_offset, s.weight, true}))
                        return outOfMemory();
                }
                if (wishes.empty()) {
                    // A vertex without cables asks to stay where it is, with so little weight that
                    // it gives way to neighbours with cables. The weight is not zero because
                    // blocks divide by it.
                    targets[i] = g.verts[v].y;
                    weights[i] = 0.01f;
                    continue;
                }
                float total = 0;
                for (const Wish& w : wishes) total += w.weight;
                weights[i] = total;
                if (pass <= 27) {
                    float sum = 0;
                    for (const Wish& w : wishes) sum += w.weight * w.value;
                    targets[i] = sum / total;
                    continue;
                }
                std::stable_sort(wishes.begin(), wishes.end(),
                                 [](const Wish& a, const Wish& b) { return a.value < b.value; });
                const float half = total / 2;
                float running = 0;
                // The last wish is the fallback in case rounding keeps the running sum from
                // passing half.
                uint32_t taken = wishes.size() - 1;
                for (uint32_t k = 0; k < wishes.size(); ++k) {
                    running += wishes[k].weight;
                    if (running > half + 0.0001f) {
                        taken = k;
                        break;
                    }
                    // When the weight splits evenly between two wishes, either is a median. The
                    // lower-valued one is used unless it is outgoing and the next is incoming, so
                    // cables from the left are preferred.
                    if (std::fabs(running - half) <= 0.0001f && k + 1 < wishes.size()) {
                        taken = wishes[k].outgoing && !wishes[k + 1].outgoing ? k + 1 : k;
                        break;
                    }
                }
                float median = wishes[taken].value;
                // Limits the median to 3 units from the result of the mean passes; beyond that the
                // vertex aims at the earlier position itself, so it cannot jump away from the
                // rest.
                if (std::fabs(median - y_after_27[v]) > 3.0f) median = y_after_27[v];
                targets[i] = median;
            }
            blocks.count = 0;
            for (uint32_t i = 0; i < column.size(); ++i) {
                // With the packed offset taken off, keeping the minimum gaps means just that these
                // values must not decrease down the column.
                const double value = double(targets[i]) - packed[column[i]];
                if (!blocks.push(m, {weights[i], weights[i] * value, i, i})) return outOfMemory();
                // While the upper block wants to be lower than the one beneath it, the two merge
                // and share their weighted mean. Wishes of 5 and 1 with equal weights become one
                // block at 3. A merge can upset the block above, hence the loop.
                while (blocks.size() >= 2) {
                    Block& upper = blocks[blocks.size() - 2];
                    const Block& lower = blocks.back();
                    if (upper.weighted_sum / upper.weight <= lower.weighted_sum / lower.weight) break;
                    upper.weight += lower.weight;
                    upper.weighted_sum += lower.weighted_sum;
                    upper.last = lower.last;
                    --blocks.count;
                }
            }
            for (const Block& block : blocks) {
                // Rounding keeps the blocks in ascending order, so vertices of different blocks
                // still have at least their packed gap.
                const float mean = roundHalf(float(block.weighted_sum / block.weight));
                for (uint32_t i = block.first; i <= block.last; ++i) g.verts[column[i]].y = mean + packed[column[i]];
            }
        }
        // Taken after the last mean pass, as the reference for the limit on the medians.
        if (pass == 27)
            for (uint32_t v = 0; v < vert_count; ++v) y_after_27[v] = g.verts[v].y;
    }
    float min_y = std::numeric_limits<float>::infinity();
    // Dummies count as well, so the topmost passing cable or node ends up at 0.
    for (const Vert& v : g.verts) min_y = std::min(min_y, v.y);
    for (Vert& v : g.verts) v.y -= min_y;

    // Columns left to right, wider gaps after columns whose cables bend.
    float cursor = 0;
    for (uint32_t l = 0; l < layer_count; ++l) {
        float width = 0;
        for (uint32_t v : g.layers[l]) {
            const Vert& vert = g.verts[v];
            width = std::max(width, vert.width);
            // Dummies have no node to write a position to; they matter only for the order and the
            // heights.
            if (!vert.real) continue;
            nodes[vert.node].out_x = cursor;
            nodes[vert.node].out_y = vert.y;
        }
        // The last column has no outgoing cables and needs no gap after it.
        if (l + 1 == layer_count) break;
        uint32_t bent = 0;
        for (uint32_t v : g.layers[l]) {
            for (uint32_t si : g.outs[v]) {
                const Seg& s = g.segs[si];
                // A segment counts as bent when its ends differ by more than a quarter unit in
                // height.
                if (std::fabs((g.verts[s.from].y + s.from_offset) - (g.verts[s.to].y + s.to_offset)) > 0.25f) ++bent;
            }
        }
        // The gap is 4, plus 1 for every three bent segments begun, up to 3 more. A column 10 wide
        // with 4 bent segments advances 10 + 4 + 2 = 16; a column without width advances 1.
        cursor += width > 0 ? width + 4 + std::min(std::ceil(float(bent) / 3), 3.0f) : 1;
    }
    // Filled only on success; an error or an empty component leaves it as it was.
    if (inspect) *inspect = g;
    return {};
}

// --- A whole run -----------------------------------------------------------------------

namespace {

// The stretch of a row taken by one modulator, including a margin of 1 on each side.
struct Interval {
    float a, b;
};

// Members share a line at their bottom edge; the height is that of the tallest and sets how far
// the next row moves up.
struct ModulatorRow {
    List<Interval> intervals;
    List<uint32_t> members;
    float height = 0;
};

// Puts the modulators that the columns did not take into rows above the component,
// each left of its leftmost target.
Status placeModulatorRows(MemorySource& m, std::span<LayoutNode> nodes, std::span<const LayoutEdge> edges,
                          const LayoutComponent& component) {
    const uint32_t node_count = uint32_t(nodes.size());
    List<uint8_t> placed;
    // Stays `none` for nodes in the columns, which tells a target there from one in a row.
    List<uint32_t> row_of;
    if (!placed.assign(m, node_count, 0) || !row_of.assign(m, node_count, none)) return outOfMemory();
    float top = std::numeric_limits<float>::infinity();
    for (uint32_t v : component.nodes) {
        placed[v] = 1;
        top = std::min(top, nodes[v].out_y);
    }
    for (uint32_t mod : component.modulators) {
        if (!nodes[mod].inline_modulator) continue;
        placed[mod] = 1;
        // Inline modulators can stand higher than any signal node, and the rows must clear them
        // too.
        top = std::min(top, nodes[mod].out_y);
    }

    // One modulator's choice for this round: its leftmost placed target and the x it would like.
    struct Pick {
        uint32_t modulator, target;
        float wanted_x;
    };
    List<ModulatorRow> rows;
    List<Pick> picks;
    // Each round takes the modulators that feed something already placed, so chains are built
    // outwards from the component. It ends when a round finds none.
    for (;;) {
        picks.count = 0;
        for (uint32_t mod : component.modulators) {
            if (placed[mod]) continue;
            uint32_t target = none;
            for (const LayoutEdge& e : edges) {
                if (e.from != mod || !placed[e.to]) continue;
                if (target == none || nodes[e.to].out_x < nodes[target].out_x) target = e.to;
            }
            if (target == none) continue;
            // Leaves 2 units between the modulator's right edge and its target's left edge.
            if (!picks.push(m, {mod, target, nodes[target].out_x - 2 - nodes[mod].width})) return outOfMemory();
        }
        if (picks.empty()) break;
        for (const Pick& pick : picks) {
            const float width = nodes[pick.modulator].width;
            const uint32_t target_row = row_of[pick.target];
            uint32_t row = none;
            float x = pick.wanted_x;
            // Starts in the target's own row, or in the lowest row when the target stands in the
            // columns, so a modulator never sits below what it modulates.
            for (uint32_t r = target_row != none ? target_row : 0; r < rows.size() && row == none; ++r) {
                // In the target's row it must fit exactly where wanted; in other rows it may slide
                // up to 16 units left.
                const float tolerance = r == target_row ? 0.0f : 16.0f;
                x = pick.wanted_x;
                for (;;) {
                    bool overlaps = false;
                    float smallest_a = std::numeric_limits<float>::infinity();
                    for (const Interval& iv : rows[r].intervals) {
                        if (x - 1 < iv.b && iv.a < x + width + 1) {
                            overlaps = true;
                            smallest_a = std::min(smallest_a, iv.a);
                        }
                    }
                    if (!overlaps) {
                        row = r;
                        break;
                    }
                    // Moves just left of the leftmost interval in the way: with that starting at 9
                    // and a width of 5, x becomes 9 - 1 - 5 = 3 and the margin ends exactly at 9.
                    // Each step goes further left, so the loop ends by fitting or by passing the
                    // tolerance.
                    x = smallest_a - 1 - width;
                    if (pick.wanted_x - x > tolerance) break;
                }
            }
            // No row had room; in a fresh one the wanted x is free, so the shifted x from the
            // search is dropped.
            if (row == none) {
                if (!rows.push(m, ModulatorRow{})) return outOfMemory();
                row = rows.size() - 1;
                x = pick.wanted_x;
            }
            ModulatorRow& r = rows[row];
            if (!r.intervals.push(m, {x - 1, x + width + 1}) || !r.members.push(m, pick.modulator)) return outOfMemory();
            r.height = std::max(r.height, nodes[pick.modulator].fullHeight());
            nodes[pick.modulator].out_x = x;
            row_of[pick.modulator] = row;
        }
        // Marked only after the whole round, so a modulator chosen in this round does not serve as
        // a target until the next.
        for (const Pick& pick : picks) placed[pick.modulator] = 1;
    }

    // Rows stand on lines above the component, the first 3 above its top.
    float cursor = top - 3;
    for (const ModulatorRow& row : rows) {
        // Bottom edges stand on the row's line. With the component's top at 0 the first line is -3
        // and a modulator of height 4 gets y -7; the next line is then -3 - (4 + 2) = -9.
        for (uint32_t member : row.members) nodes[member].out_y = roundHalf(cursor - nodes[member].fullHeight());
        cursor -= row.height + 2;
    }
    return {};
}

}  // namespace

Status layout(MemorySource& m, std::span<LayoutNode> nodes, std::span<const LayoutEdge> edges) {
    const uint32_t node_count = uint32_t(nodes.size());
    if (node_count == 0) return {};
    // Checked before any node is changed; everything below indexes by these ends without testing
    // them.
    for (const LayoutEdge& e : edges)
        if (e.from >= node_count || e.to >= node_count) return std::unexpected(Error::NodeNotFound);

    // The top-left corner of the nodes as they stood. The layout is built from 0 and moved here at
    // the end, so the patch stays in its place.
    float origin_x = std::numeric_limits<float>::infinity(), origin_y = std::numeric_limits<float>::infinity();
    for (LayoutNode& node : nodes) {
        origin_x = std::min(origin_x, node.x);
        origin_y = std::min(origin_y, node.y);
        node.out_x = node.out_y = 0;
        node.modulator = node.inline_modulator = false;
    }

    // Modulators: nodes that send only control, are fed no signal, and whose control
    // reaches something that is not such a node.
    List<uint8_t> sends, only_control, fed, candidate, reaching;
    // only_control starts at 1 and is cleared by the first signal cable; `sends` then rules out
    // nodes that send nothing at all.
    if (!sends.assign(m, node_count, 0) || !only_control.assign(m, node_count, 1) || !fed.assign(m, node_count, 0) ||
        !candidate.assign(m, node_count, 0) || !reaching.assign(m, node_count, 0))
        return outOfMemory();
    for (const LayoutEdge& e : edges) {
        sends[e.from] = 1;
        if (!e.control) {
            only_control[e.from] = 0;
            fed[e.to] = 1;
        }
    }
    for (uint32_t i = 0; i < node_count; ++i) candidate[i] = sends[i] && only_control[i] && !fed[i];
    // Works backwards along the cables until nothing changes: if A controls B and B controls a
    // signal node, B is marked first and then A. Candidates that feed only each other are never
    // marked and are laid out as signal nodes.
    for (bool changed = true; changed;) {
        changed = false;
        for (const LayoutEdge& e : edges) {
            if (!candidate[e.from] || reaching[e.from]) continue;
            if (!candidate[e.to] || reaching[e.to]) {
                reaching[e.from] = 1;
                changed = true;
            }
        }
    }
    for (uint32_t i = 0; i < node_count; ++i) nodes[i].modulator = candidate[i] && reaching[i];

    // Components of the signal nodes.
    List<uint32_t> parent;
    if (!parent.reserve(m, node_count)) return outOfMemory();
    for (uint32_t i = 0; i < node_count; ++i) parent.push(m, i);
    // Finds the root of a node's set and shortens the path on the way, so later searches take
    // fewer steps.
    auto find = [&](uint32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (const LayoutEdge& e : edges) {
        // Modulator cables join nothing, so one modulator feeding two separate chains does not
        // merge them into one component.
        if (nodes[e.from].modulator || nodes[e.to].modulator) continue;
        const uint32_t source_root = find(e.from), target_root = find(e.to);
        if (source_root != target_root) parent[target_root] = source_root;
    }
    // The component's number is the index of its root node, which is why record_of below has one
    // entry per node.
    for (uint32_t i = 0; i < node_count; ++i) nodes[i].component = find(i);

    // Modulators join the component of what they modulate.
    List<uint8_t> attached;
    if (!attached.assign(m, node_count, 0)) return outOfMemory();
    for (bool changed = true; changed;) {
        changed = false;
        for (const LayoutEdge& e : edges) {
            if (!nodes[e.from].modulator || attached[e.from]) continue;
            // The target's component is final at this point, either as a signal node or as an
            // attached modulator. With targets in several components, the first settled cable
            // found decides.
            if (!nodes[e.to].modulator || attached[e.to]) {
                nodes[e.from].component = nodes[e.to].component;
                attached[e.from] = 1;
                changed = true;
            }
        }
    }
    for (uint32_t i = 0; i < node_count; ++i) {
        if (nodes[i].modulator && !attached[i]) {
            nodes[i].modulator = false;
            nodes[i].component = i;
        }
    }

    // Component records in order of their first node.
    List<uint32_t> record_of;
    List<LayoutComponent> components;
    if (!record_of.assign(m, node_count, none)) return outOfMemory();
    for (uint32_t i = 0; i < node_count; ++i) {
        const uint32_t value = nodes[i].component;
        if (record_of[value] == none) {
            LayoutComponent fresh;
            fresh.top = std::numeric_limits<float>::infinity();
            record_of[value] = components.size();
            if (!components.push(m, fresh)) return outOfMemory();
        }
        LayoutComponent& c = components[record_of[value]];
        if (!(nodes[i].modulator ? c.modulators : c.nodes).push(m, i)) return outOfMemory();
        // Uses the y from before the layout, which later decides the order from top to bottom.
        c.top = std::min(c.top, nodes[i].y);
    }

    for (LayoutComponent& c : components) {
        if (c.nodes.empty()) continue;  // never: a modulator joins a component with a signal node
        const uint32_t value = nodes[c.nodes[0]].component;
        for (uint32_t i = 0; i < edges.size(); ++i) {
            const LayoutEdge& e = edges[i];
            // Testing one end is enough: a cable between two signal nodes has put both into the
            // same component.
            if (nodes[e.from].component != value || nodes[e.from].modulator || nodes[e.to].modulator) continue;
            if (!c.edges.push(m, i)) return outOfMemory();
        }
        c.lone = c.nodes.size() == 1 && c.modulators.empty();
        // A lone node keeps its place for the rows at the bottom and needs no columns.
        if (c.lone) continue;
        // Writes positions straight into the nodes, so after an error some nodes may have new
        // positions and others still 0.
        if (auto laid = layoutMain(m, nodes, edges, c); !laid) return laid;
        if (!c.modulators.empty())
            if (auto rows = placeModulatorRows(m, nodes, edges, c); !rows) return rows;
        // Taken after both placements, because the rows of modulators reach above and often left
        // of the columns.
        c.min_x = c.min_y = std::numeric_limits<float>::infinity();
        c.max_x = c.max_y = -std::numeric_limits<float>::infinity();
        auto extend = [&](uint32_t i) {
            const LayoutNode& node = nodes[i];
            c.min_x = std::min(c.min_x, node.out_x);
            c.min_y = std::min(c.min_y, node.out_y);
            c.max_x = std::max(c.max_x, node.out_x + node.width);
            c.max_y = std::max(c.max_y, node.out_y + node.fullHeight());
        };
        for (uint32_t i : c.nodes) extend(i);
        for (uint32_t i : c.modulators) extend(i);
    }

    // Components top to bottom as they stood before.
    List<uint32_t> sorted;
    if (!sorted.reserve(m, components.size())) return outOfMemory();
    for (uint32_t i = 0; i < components.size(); ++i) sorted.push(m, i);
    // Stable, so components with equal tops keep the order of their first nodes.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](uint32_t a, uint32_t b) { return components[a].top < components[b].top; });

    float cursor_y = 0, widest = 0;
    for (uint32_t index : sorted) {
        const LayoutComponent& c = components[index];
        if (c.lone || c.nodes.empty()) continue;
        // Moves the component's left edge to 0 and its top to the current line.
        const float dx = -c.min_x, dy = cursor_y - c.min_y;
        for (uint32_t i : c.nodes) nodes[i].out_x += dx, nodes[i].out_y += dy;
        for (uint32_t i : c.modulators) nodes[i].out_x += dx, nodes[i].out_y += dy;
        // Leaves 5 units under each component, and so also above the first row of lone nodes.
        cursor_y += (c.max_y - c.min_y) + 5;
        widest = std::max(widest, c.max_x - c.min_x);
    }
    // With narrow components or none at all, the rows of lone nodes may still use 40 units.
    widest = std::max(widest, 40.0f);

    // Unconnected nodes in rows underneath, no wider than the widest component.
    float cursor_x = 0, row_height = 0;
    for (uint32_t index : sorted) {
        const LayoutComponent& c = components[index];
        if (!c.lone) continue;
        LayoutNode& node = nodes[c.nodes[0]];
        // A node at the start of a row is placed even if it is wider than the limit. With a limit
        // of 40 and nodes 20 wide, the second would begin at 23 and end at 43, so it starts a new
        // row.
        if (cursor_x > 0 && cursor_x + node.width > widest) {
            cursor_y += row_height + 3;
            cursor_x = 0;
            row_height = 0;
        }
        node.out_x = cursor_x;
        node.out_y = cursor_y;
        cursor_x += node.width + 3;
        // The tallest node of the row decides where the next row begins.
        row_height = std::max(row_height, node.fullHeight());
    }

    for (LayoutNode& node : nodes) node.out_x += origin_x, node.out_y += origin_y;
    return {};
}

}  // namespace gui::layout_engine
