/*
 * Picks one of the slot values on each rising clock edge, by weight. process first checks that the
 * weights add up to more than 0, then takes one number from the shared generator and lets
 * chooseSlot walk the running sum of the weights until it reaches that share of the total. The
 * chosen slot's value is held in the state and written to each frame until another edge replaces
 * it. Weights are read through weight in both the total and the walk, so the two agree on what an
 * odd stored number counts for.
 */
#include "graph/nodes/random/rand_int_seq.h"

#include <algorithm>
#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/clock_input.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::rand_int_seq {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clock", 3.0f, SignalKind::Gate),
    outputPort("Out", 3.0f, SignalKind::Integer),
};

// The slot values are saved but left alone by "Randomise", which draws new weights only.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(RandIntSeqData, probabilities),
    json::paramField<ModIntParam[slot_count], int32_t>("values", offsetof(RandIntSeqData, values),
                                                       offsetof(ModIntParam, value), param_role::none),
};

constexpr NodeDef definition{
    .name = "Weighted Random",
    .description = "Outputs a weighted random integer value on each clock trigger",
    .flags = node_flags::Random | node_flags::Integer,
    .ports = ports,
    .width = 12,
    .height = 5,
};

// NaN is tested first because a clamp lets it through, and a single NaN would spoil the total and
// stop every pick.
float weight(const ModParam& p) {
    const float v = p.setValue();
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Summed in slot order, in single precision.
float totalWeight(const RandIntSeqData& data) {
    float total = 0;
    for (const ModParam& p : data.probabilities) total += weight(p);
    return total;
}

}  // namespace

std::optional<size_t> chooseSlot(const RandIntSeqData& data, float r) {
    const float total = totalWeight(data);
    if (!(total > 0)) return std::nullopt;
    // With weights 1, 0, 0.5 and the rest 0, the total is 1.5; r = 0.8 gives a threshold of 1.2,
    // the sums run 1, 1, 1.5, and slot 2 is chosen.
    const float threshold = total * r;
    float sum = 0;
    for (size_t k = 0; k < slot_count; ++k) {
        const float w = weight(data.probabilities[k]);
        sum += w;
        // Without the test on w, r = 0 would choose slot 0 even at weight 0, because 0 <= 0 holds.
        if (w > 0 && threshold <= sum) return k;
    }
    return slot_count - 1;  // rounding left the threshold above the last sum
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<RandIntSeqData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RandIntSeq);
    return node;
}

void process(Node& node) {
    RandIntSeqData& data = node.data<RandIntSeqData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint8_t* clock = control::gateOrGlobalClock(node, input_clock);
    int16_t* out = pool.integer(node.outputs[output_out].buffer_index);
    // Kept between blocks so that an edge falling on the first frame is neither missed nor counted
    // twice.
    uint8_t previous = data.previous_clock;
    for (uint64_t f = 0; f < frames; ++f) {
        if (control::risingEdge(previous, clock[f])) {
            // Weights that are all zero make no draw at all.
            if (totalWeight(data) > 0) {
                // Gives steps of 1/10000 from 0 to 0.9999, never 1. With the default weights,
                // 0.2345 of the total 8 is 1.876, which falls in slot 1.
                const float r = float(shared_rng_state.next() % 10000u) / 10000.0f;
                // chooseSlot sums the weights afresh, so its result is tested although the total
                // was above 0 a moment ago. With no slot, the old value stays.
                if (const auto slot = chooseSlot(data, r)) {
                    // The clamp keeps a stored number outside the knob's range from reaching the
                    // output and makes the cast to 16 bits lossless.
                    data.value = int16_t(std::clamp(loadRelaxed(data.values[*slot].value), 0, 127));
                }
            }
        }
        previous = clock[f];
        out[f] = data.value;
    }
    data.previous_clock = previous;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RandIntSeq, definition, init);
    registerNodeData<RandIntSeqData>(tables, NodeType::RandIntSeq, data_fields);
}

}  // namespace graph::nodes::random::rand_int_seq
