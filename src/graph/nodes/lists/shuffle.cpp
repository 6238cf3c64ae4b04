/*
 * Reorders a list through a stored permutation that changes on trigger edges. processPermuting
 * does the block's work and takes the way the permutation changes as a function, to which process
 * passes reshuffle. applyPermutation turns the stored order into output references, so a list that
 * changes between edges still comes out in the last order drawn. The permutation and the previous
 * trigger bit last from block to block in PermutationState.
 */
#include "graph/nodes/lists/shuffle.h"

#include <cstring>
#include <utility>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::shuffle {

namespace {

constexpr uint8_t input_list = 0;
constexpr uint8_t input_trigger = 1;

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic, 6, true, true),
    inputPort("trig", 2.0f, SignalKind::Gate),
    outputPort("", 1.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Shuffle",
    .description = "Randomly permutes list channels on gate trigger",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

void reshuffle(PermutationState& state, uint8_t count) {
    // Signed j lets a count of 0 or 1 skip the loop. With count = 4, slots 3, 2 and 1 are swapped
    // in turn with a slot from 0..3, 0..2 and 0..1. A slot may draw itself and stay put. The
    // shuffle starts from the current order, not from the identity.
    for (int j = int(count) - 1; j >= 1; --j) {
        const uint32_t r = random::shared_rng_state.next();
        const uint32_t k = r % uint32_t(j + 1);
        std::swap(state.permutation[j], state.permutation[k]);
    }
}

void applyPermutation(const PermutationState& state, uint8_t count, const uint16_t* row, uint16_t* refs) {
    // Copies the full row first, so that each slot skipped below already holds its input
    // reference. The row must have max_elements entries and must not overlap refs.
    std::memcpy(refs, row, sizeof(uint16_t) * ListBuffer::max_elements);
    for (uint8_t k = 0; k < count && k < ListBuffer::max_elements; ++k) {
        const uint8_t p = state.permutation[k];
        // With count = 3 and a permutation starting 3, 0, 1, slot 0 keeps row[0] because 3 is out
        // of range, while slots 1 and 2 take row[0] and row[1].
        if (p < count) refs[k] = row[p];
    }
}

void processPermuting(Node& node, PermutationStep step) {
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    const ListBuffer* in = inputList(node, input_list);
    if (!in) {
        out->reset();
        return;
    }
    PermutationState& state = node.data<PermutationState>();
    const uint8_t c = in->elementCount();
    const uint8_t* trigger = gateInput(node, input_trigger);
    if (!trigger) {
        // No edges: one row for the block, ordered from the input's row at frame 0.
        uint16_t refs[ListBuffer::max_elements];
        applyPermutation(state, c, in->rowAt(0).elements, refs);
        out->writeOneRow(refs);
    } else {
        const ListBuffer* const inputs[] = {in};
        const uint32_t frames = uint32_t(node.pool->blockLength());
        // Asked once per frame, in frame order: the edge at frame f changes frame f.
        transformLists(
            *out, inputs, frames,
            [&](uint32_t f, const ListBuffer::Row* const* rows, uint16_t* refs) {
                const uint8_t bit = trigger[f] & 1;
                // The step runs before the permutation is applied below, so the new order shows on
                // this frame. A list of fewer than two elements skips the step, yet the bit is
                // still stored, so that edge is used up.
                if (bit && !state.prev_trigger && c >= 2) step(state, c);
                state.prev_trigger = bit;
                applyPermutation(state, c, rows[0]->elements, refs);
            },
            true);
    }
    out->element_count = c;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<PermutationState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ListShuffle);
    return node;
}

void process(Node& node) { processPermuting(node, reshuffle); }

void registerNodes(NodeTables& tables) { tables.add(NodeType::ListShuffle, definition, init); }

}  // namespace graph::nodes::lists::shuffle
