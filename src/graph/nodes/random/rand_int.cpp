/*
 * Turns rising edges of a gate signal into held random integers. For each frame, process compares
 * the trigger with the byte before it; on a rise it reads both bounds through boundAt, scales one
 * random draw between them with drawBetween and stores the result in the node's state. Each output
 * frame repeats that stored value, so moving a knob has no effect until the next rise. init must
 * have set the state and the pool before process runs, and registerNodes ties init, the definition
 * and the saved fields to one node type.
 */
#include "graph/nodes/random/rand_int.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/clock_input.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::rand_int {

namespace {

// Inputs and outputs are numbered separately: "Trig" is input 0 and "Out" is output 0, as
// input_trig and output_out say.
constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Integer),
};

constexpr ParamDef params[] = {
    {.key = "min",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Min",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    {.key = "max",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Max",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

// The held value and the last trigger byte are not listed, so a new node puts out 0 until its
// first edge.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(RandIntData, min),
    NODE_PARAM(RandIntData, max),
};

// The bound at an edge: with a cable, the set value moved by the first sample of the
// block and kept in the parameter's range; without, the set value, kept to 0 .. 127
// whatever a file held (so Min 0 and Max 0 still give 0).
int32_t boundAt(ModIntParam& param) {
    return param.modulated ? param.block() : std::clamp(loadRelaxed(param.value), 0, 127);
}

constexpr NodeDef definition{
    .name = "Random Integer",
    .description = "Generates random integers within a configurable range on each trigger",
    .flags = node_flags::Random | node_flags::Integer,
    .ports = ports,
    .params = params,
    .width = 4.5f,
    .height = 2.5f,
};

}  // namespace

int32_t drawBetween(int32_t lo, int32_t hi, float u) {
    // The 1 makes hi itself reachable: bounds 0 and 60 give a span of 61, so a draw of 0.5 gives
    // 30 and one of 0.99 gives 60. A draw of exactly 1 would give 61, so u must stay below 1.
    const float span = float(hi - lo + 1);
    return lo + int32_t(u * span);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<RandIntData>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->min, input_min_mod);
    bindModInput((*data)->max, input_max_mod);
    // process uses the state and the pool without testing them, so both are set before the node is
    // returned.
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RandInt);
    return node;
}

void process(Node& node) {
    RandIntData& data = node.data<RandIntData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.min.check(node);
    data.max.check(node);
    const uint8_t* trig = pool.gate(node.inputs[input_trig].buffer_index);
    int16_t* out = pool.integer(node.outputs[output_out].buffer_index);
    // Carried over from the last block, so a rise on frame 0 is seen and a gate held high across
    // the boundary does not count as a new one.
    uint8_t previous = data.previous_trigger;
    for (uint64_t f = 0; f < frames; ++f) {
        if (control::risingEdge(previous, trig[f])) {
            const int32_t lo = boundAt(data.min);
            const int32_t hi = boundAt(data.max);
            data.value = drawBetween(lo, hi, drawUnit());
        }
        previous = trig[f];
        out[f] = int16_t(data.value);
    }
    data.previous_trigger = previous;
}

void registerNodes(NodeTables& tables) {
    // The type must be the one init writes into node.type and the one setupGUI asks for.
    tables.add(NodeType::RandInt, definition, init);
    registerNodeData<RandIntData>(tables, NodeType::RandInt, data_fields);
}

}  // namespace graph::nodes::random::rand_int
