#pragma once
// Audio outputs that live only within a block share storage.
//
// An audio output written by a node whose type keeps its audio within the block
// (`NodeTables::block_scoped_audio`), and read only by such nodes, all running after the
// writer, holds nothing anyone needs once its last reader has run. Its storage can then
// take the next such output, as a compiler reuses a register: a chain of 1,000 Gains
// writes two buffers' storage instead of 1,000, and stays in the cache. The members of a
// run (processed together by a batch process) read and write at the run's place in the
// plan, so a run's outputs never take storage the run itself reads. Every other
// output keeps its own storage, so whatever is read before it is written in a block (a
// loop breaker's source), after the block (an Audio Out's source, a node nothing reads)
// or by a node of any other type sees exactly what it would without sharing.
//
// Ports keep their buffer indices; only where the pool's audio(index) points changes.
// The assignment is redone whenever the execution plan is, before the next block runs.
// An output that stops being shared starts from silence (its own storage has served
// others meanwhile), so a loop breaker newly reading such an output reads silence for
// its first block rather than the previous block's samples.
#include <cstdint>
#include <span>

namespace allocators {
class MemorySource;
}

namespace graph {

struct Node;
struct NodeTables;
namespace pools {
class SignalDataPool;
}

class AudioSharing {
public:
    // Scratch for `buffers` audio buffer indices (the pool's table length). Main thread.
    bool init(uint64_t buffers, allocators::MemorySource& memory);
    void deinit(allocators::MemorySource& memory);

    // Undoes the previous assignment and makes the one for `plan` (node ids in the order
    // they run; `runs[i]` as in the Graph's plan). Never allocates; audio thread or main.
    void assign(const Node* slots, std::span<const uint16_t> plan, std::span<const uint8_t> runs,
                const NodeTables& tables, pools::SignalDataPool& pool);
    // Puts every buffer back on its own storage and stops sharing until enabled again.
    void setEnabled(bool enabled, pools::SignalDataPool& pool);
    bool enabled() const { return enabled_; }

    // Buffers now on another's storage, and outputs taking part (for tests).
    uint64_t sharedCount() const { return shared_count_; }
    uint64_t eligibleCount() const { return eligible_count_; }

private:
    void restore(pools::SignalDataPool& pool);

    uint64_t buffers_ = 0;
    bool enabled_ = true;
    // Per buffer index: plan position + 1 of the writer, of the first and last reader
    // (0: none), flags, and the index whose storage the buffer uses.
    uint16_t* writer_ = nullptr;
    uint16_t* first_read_ = nullptr;
    uint16_t* last_read_ = nullptr;
    uint8_t* flags_ = nullptr;
    uint32_t* storage_ = nullptr;
    uint32_t* free_ = nullptr;      // storages whose buffer's readers have all run
    uint32_t* shared_ = nullptr;    // buffers now on another's storage
    uint32_t* eligible_ = nullptr;  // outputs taking part now
    uint64_t shared_count_ = 0;
    uint64_t eligible_count_ = 0;
};

}  // namespace graph
