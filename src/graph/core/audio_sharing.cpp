#include "graph/core/audio_sharing.h"

#include <algorithm>
#include <cstring>

#include "base/allocators.h"
#include "graph/core/node.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph {

namespace {

constexpr uint8_t pinned = 1;        // read by a node of another type, or written twice
constexpr uint8_t released = 2;      // its storage went back to the free list
constexpr uint8_t eligible = 4;      // takes part in this assignment
constexpr uint8_t was_eligible = 8;  // took part in the previous one

bool audioPort(const Port& port, uint64_t buffers) {
    return port.signalKind() == SignalKind::Audio && port.buffer_index >= reserved_buffer_count &&
           port.buffer_index < buffers;
}

}  // namespace

bool AudioSharing::init(uint64_t buffers, allocators::MemorySource& memory) {
    buffers_ = buffers;
    const size_t n = buffers ? size_t(buffers) : 1;
    writer_ = memory.allocateArray<uint16_t>(n);
    first_read_ = memory.allocateArray<uint16_t>(n);
    last_read_ = memory.allocateArray<uint16_t>(n);
    flags_ = memory.allocateArray<uint8_t>(n);
    storage_ = memory.allocateArray<uint32_t>(n);
    free_ = memory.allocateArray<uint32_t>(n);
    shared_ = memory.allocateArray<uint32_t>(n);
    eligible_ = memory.allocateArray<uint32_t>(n);
    shared_count_ = eligible_count_ = 0;
    enabled_ = true;
    return writer_ && first_read_ && last_read_ && flags_ && storage_ && free_ && shared_ && eligible_;
}

void AudioSharing::deinit(allocators::MemorySource& memory) {
    for (void* p : {(void*)writer_, (void*)first_read_, (void*)last_read_, (void*)flags_, (void*)storage_, (void*)free_,
                    (void*)shared_, (void*)eligible_}) {
        memory.free(p);
    }
    writer_ = first_read_ = last_read_ = nullptr;
    flags_ = nullptr;
    storage_ = free_ = shared_ = eligible_ = nullptr;
    buffers_ = shared_count_ = eligible_count_ = 0;
}

void AudioSharing::restore(pools::SignalDataPool& pool) {
    for (uint64_t k = 0; k < shared_count_; ++k) pool.restoreAudioStorage(shared_[k]);
    shared_count_ = 0;
}

void AudioSharing::setEnabled(bool enabled, pools::SignalDataPool& pool) {
    enabled_ = enabled;
    // At once, so nothing reads shared storage from here on; the next assignment gives
    // the outputs that took part silence to start from.
    if (!enabled && writer_) restore(pool);
}

void AudioSharing::assign(const Node* slots, std::span<const uint16_t> plan, std::span<const uint8_t> runs,
                          const NodeTables& tables, pools::SignalDataPool& pool) {
    if (!writer_) return;
    restore(pool);
    uint64_t buffers = pool.audioIndicesInUse();
    if (buffers > pool.audioTableLength()) buffers = pool.audioTableLength();
    if (buffers > buffers_) buffers = buffers_;
    if (buffers == 0 || plan.size() >= UINT16_MAX) {
        eligible_count_ = 0;
        return;
    }
    std::memset(flags_, 0, buffers);
    for (uint64_t k = 0; k < eligible_count_; ++k) {
        if (eligible_[k] < buffers) flags_[eligible_[k]] |= was_eligible;
    }
    eligible_count_ = 0;
    if (enabled_) {
        std::memset(writer_, 0, buffers * sizeof(uint16_t));
        std::memset(first_read_, 0, buffers * sizeof(uint16_t));
        std::memset(last_read_, 0, buffers * sizeof(uint16_t));
        // Which nodes take part: types that keep their audio within the block.
        auto takesPart = [&](size_t p) {
            const Node& node = slots[plan[p]];
            return node.type < node_type_count && tables.block_scoped_audio[node.type];
        };

        // Who writes and who reads each buffer, and when: the members of a run are
        // processed together, in any order, so each reads and writes at the moment its
        // run starts. A moment is the plan position where its run starts, + 1.
        uint16_t at = 0;
        for (size_t p = 0; p < plan.size(); ++p) {
            const Node& node = slots[plan[p]];
            const bool part = takesPart(p);
            if (runs[p] != 0) at = uint16_t(p + 1);
            for (const Port& in : node.inputs) {
                // An audio list names audio buffers too (an audio output cabled to a list
                // input reaches it as a one-element list): whatever it may name stays apart.
                if (in.signalKind() == SignalKind::AudioList && in.buffer_index != 0) {
                    for (const ListBuffer::Row& row : pool.list(in.buffer_index).rows) {
                        for (uint16_t e : row.elements) {
                            if (e < buffers) flags_[e] |= pinned;
                        }
                    }
                }
                if (!audioPort(in, buffers)) continue;
                const uint64_t b = in.buffer_index;
                if (!part) {
                    flags_[b] |= pinned;
                    continue;
                }
                if (first_read_[b] == 0) first_read_[b] = at;
                last_read_[b] = at;
            }
            for (const Port& out : node.outputs) {
                if (!audioPort(out, buffers)) continue;
                const uint64_t b = out.buffer_index;
                if (!part || writer_[b] != 0) flags_[b] |= pinned;
                writer_[b] = at;
            }
        }
        // Taking part: written by a taking-part node, read at least once, every reader
        // taking part and running after the writer.
        for (size_t p = 0; p < plan.size(); ++p) {
            if (!takesPart(p)) continue;
            for (const Port& out : slots[plan[p]].outputs) {
                if (!audioPort(out, buffers)) continue;
                const uint64_t b = out.buffer_index;
                if ((flags_[b] & (pinned | eligible)) != 0 || last_read_[b] == 0 || first_read_[b] <= writer_[b]) {
                    continue;
                }
                flags_[b] |= eligible;
                eligible_[eligible_count_++] = uint32_t(b);
            }
        }

        // Storage, in running order, a run at a time: each output of the run takes a free
        // storage if there is one; once the run has run, the storage of each input it was
        // the last to read is free. So no output takes storage its own run still reads.
        uint64_t free_count = 0;
        for (size_t start = 0; start < plan.size();) {
            const size_t end = std::min<size_t>(plan.size(), start + (runs[start] > 1 ? runs[start] : 1));
            for (size_t p = start; p < end; ++p) {
                if (!takesPart(p)) continue;
                for (const Port& out : slots[plan[p]].outputs) {
                    if (!audioPort(out, buffers) || !(flags_[out.buffer_index] & eligible)) continue;
                    const uint64_t b = out.buffer_index;
                    if (free_count > 0) {
                        storage_[b] = free_[--free_count];
                        pool.shareAudioStorage(b, storage_[b]);
                        shared_[shared_count_++] = uint32_t(b);
                    } else {
                        storage_[b] = uint32_t(b);
                    }
                }
            }
            for (size_t p = start; p < end; ++p) {
                if (!takesPart(p)) continue;
                for (const Port& in : slots[plan[p]].inputs) {
                    if (!audioPort(in, buffers)) continue;
                    const uint64_t b = in.buffer_index;
                    if ((flags_[b] & (eligible | released)) != eligible || last_read_[b] != start + 1) continue;
                    flags_[b] |= released;
                    free_[free_count++] = storage_[b];
                }
            }
            start = end;
        }
    }

    // Outputs that took part before and no longer do start from silence: their own
    // storage served others. (Only outputs: an index handed out again since, as a node's
    // private buffer, came cleared from the pool and may hold what its node put there.)
    for (size_t p = 0; p < plan.size(); ++p) {
        for (const Port& out : slots[plan[p]].outputs) {
            if (!audioPort(out, buffers)) continue;
            const uint8_t f = flags_[out.buffer_index];
            if ((f & was_eligible) && !(f & eligible)) {
                pool.clearAudioStorage(out.buffer_index);
                flags_[out.buffer_index] = uint8_t(f & ~was_eligible);
            }
        }
    }
}

}  // namespace graph
