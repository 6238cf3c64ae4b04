#include "graph/nodes/envelopes/ad.h"

#include <algorithm>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::ad {

namespace {

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Env", 1.5f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef params[] = {
    {.key = "attack_time", .placed = true, .label = "A", .rect = ParamRect{0, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "decay_time", .placed = true, .label = "D", .rect = ParamRect{2, 0, 2, 2.5f}, .mod_input = control_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, decay_time),
};

constexpr NodeDef definition{
    .name = "AD",
    .description = "Attack-Decay envelope generator triggered by gate input",
    .flags = node_flags::Control | node_flags::Gate | node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

}  // namespace

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::AD, process, bindModInputs);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float period = 1.0f / sampleRate();
    data.attack_time.check(node);
    data.decay_time.check(node);
    float* env = pool.control(node.outputs[output_env].buffer_index);

    const Port& trig_port = node.inputs[input_trig];
    if (trig_port.connection_count == 0) {
        std::fill(env, env + frames, 0.0f);  // the stage machine waits where it is
        return;
    }
    const uint8_t* trig = pool.gate(trig_port.buffer_index);
    for (uint64_t i = 0; i < frames; ++i) {
        if (gateIsHigh(trig[i]) && !data.gate_was_high) {
            data.stage = AdStage::attack;
            data.stage_time = 0.0f;
        }
        data.gate_was_high = gateIsHigh(trig[i]);
        data.stage_time += period;
        const float attack = data.attack_time.at(i);
        const float decay = data.decay_time.at(i);
        float out = 0.0f;
        if (data.stage == AdStage::attack) {
            const float r = stageFraction(data.stage_time, attack);
            if (r >= 1.0f) {
                data.stage = AdStage::decay;
                data.stage_time = 0.0f;
                out = 1.0f;
            } else {
                out = r;
            }
        } else if (data.stage == AdStage::decay) {
            const float r = stageFraction(data.stage_time, decay);
            if (r >= 1.0f) {
                data.stage = AdStage::idle;
            } else {
                out = 1.0f - r;
            }
        }
        data.level = out;
        env[i] = out;
    }
    if (data.attack_time.modulated) storeRelaxed(data.attack_time.display, data.attack_time.at(0));
    if (data.decay_time.modulated) storeRelaxed(data.decay_time.display, data.decay_time.at(0));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AD, definition, init);
    registerNodeData<Data>(tables, NodeType::AD, data_fields);
}

}  // namespace graph::nodes::envelopes::ad
