#include "graph/nodes/envelopes/adsr2.h"

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::adsr2 {

namespace {

constexpr PortDef ports[] = {
    inputPort("Gate", 2.0f, SignalKind::Gate),
    outputPort("Env", 2.0f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef params[] = {
    {.key = "attack_time", .kind = ParamDefKind::FloatField, .label = "A", .mod_input = control_mod},
    {.key = "decay_time", .kind = ParamDefKind::FloatField, .label = "D", .mod_input = control_mod},
    {.key = "sustain_level", .kind = ParamDefKind::FloatField, .label = "S", .mod_input = control_mod},
    {.key = "release_time", .kind = ParamDefKind::FloatField, .label = "R", .mod_input = control_mod},
    {.key = "attack_curve", .kind = ParamDefKind::FloatField, .label = "A Curve"},
    {.key = "decay_curve", .kind = ParamDefKind::FloatField, .label = "D Curve"},
    {.key = "release_curve", .kind = ParamDefKind::FloatField, .label = "R Curve"},
};

// The same keys in the same order as the VCA ADSR's record.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, decay_time),
    NODE_PARAM(Data, sustain_level),
    NODE_PARAM(Data, release_time),
    NODE_PARAM(Data, attack_curve),
    NODE_PARAM(Data, decay_curve),
    NODE_PARAM(Data, release_curve),
    JSON_FIELD(Data, interpolation_time).finite(),
    JSON_FIELD(Data, trigger_mode),
};

constexpr NodeDef definition{
    .name = "ADSR 2",
    .description = "Visual ADSR envelope with adjustable curves",
    .flags = node_flags::Control | node_flags::Gate | node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 3.5f,
};

}  // namespace

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
    bindModInput(data.sustain_level, input_sustain_mod);
    bindModInput(data.release_time, input_release_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::ADSR2, process, bindModInputs);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    CurvedAdsrFrame frame = beginCurvedAdsrBlock(node, data, isTrigMode(loadRelaxed(data.trigger_mode)));
    const Port& gate_port = node.inputs[input_gate];
    const uint8_t* gate = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr;
    float* env = pool.control(node.outputs[output_env].buffer_index);

    for (uint64_t i = 0; i < frames; ++i) {
        if (gate) {
            const bool high = gateIsHigh(gate[i]);
            if (followGate(data, high, frame.trigger)) data.peak = 1.0f;
            data.gate_was_high = high;
        }
        readCurvedAdsrFrame(frame, data, i);
        env[i] = data.processSample(frame);
    }
    finishCurvedAdsrBlock(data, frames);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ADSR2, definition, init);
    registerNodeData<Data>(tables, NodeType::ADSR2, data_fields);
}

}  // namespace graph::nodes::envelopes::adsr2
