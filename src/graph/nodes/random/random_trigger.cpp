/*
 * Splits one gate stream into two by a random choice per gate. registerNodes stores the definition
 * and init in the tables; init builds the ports, allocates the state and installs process, which
 * then runs once per block. The last input byte and the chosen route stay in the node's state, so
 * a gate that spans several blocks keeps its output and is not drawn again at a block edge.
 */
#include "graph/nodes/random/random_trigger.h"

#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::random_trigger {

namespace {

// Inputs and outputs are indexed separately, each from 0 in this order, to match input_trigger,
// output_a and output_b; the probability's modulation input follows "Trigger" as input 1.
constexpr PortDef ports[] = {
    inputPort("Trigger", 1.5f, SignalKind::Gate),
    outputPort("A", 1.0f, SignalKind::Gate),
    outputPort("B", 2.0f, SignalKind::Gate),
};

constexpr ParamDef params[] = {
    {.key = "probability",
     .placed = true,
     .label = "Probability",
     .rect = ParamRect{1, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(RandomTriggerData, probability)};

constexpr NodeDef definition{
    .name = "Random Trigger",
    .description = "Bernoulli gate: routes each incoming gate to A or B based on probability",
    .flags = node_flags::Random | node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 4.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<RandomTriggerData>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->probability, input_probability_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RandomTrigger);
    return node;
}

void process(Node& node) {
    RandomTriggerData& data = node.data<RandomTriggerData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    uint8_t* a = pool.gate(node.outputs[output_a].buffer_index);
    uint8_t* b = pool.gate(node.outputs[output_b].buffer_index);
    const Port& trigger = node.inputs[input_trigger];
    if (trigger.connection_count == 0) {
        std::memset(a, 0, frames);
        std::memset(b, 0, frames);
        return;
    }
    data.probability.check(node);
    const uint8_t* in = pool.gate(trigger.buffer_index);
    uint8_t previous = data.previous_input;
    for (uint64_t f = 0; f < frames; ++f) {
        const bool high = (in[f] & 1) != 0;
        // Only bit 0 of a gate byte counts. The draw happens on the frame where that bit goes from
        // 0 to 1, so the probability at that one frame decides the whole gate.
        if (high && !(previous & 1)) {
            // With p = 30, a draw of 0.25 gives 25 and picks B, while 0.5 gives 50 and picks A.
            const float p = data.probability.at(f);
            if (f == 0 && data.probability.modulated) storeRelaxed(data.probability.display, p);
            // B exactly when u x 100 < p: at 0 every gate goes to A, at 100 every gate to B.
            data.route = drawUnit() * 100.0f >= p ? 1 : 0;
        }
        // Both outputs follow the one route value, so at most one of them is high in a frame.
        a[f] = high ? data.route : 0;
        b[f] = high ? uint8_t(1 - data.route) : 0;
        previous = in[f];
    }
    data.previous_input = previous;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RandomTrigger, definition, init);
    registerNodeData<RandomTriggerData>(tables, NodeType::RandomTrigger, data_fields);
}

}  // namespace graph::nodes::random::random_trigger
