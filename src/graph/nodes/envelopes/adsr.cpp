#include "graph/nodes/envelopes/adsr.h"

#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::adsr {

namespace {

// The stage-end pulses start hidden and are never a default port.
constexpr PortDef ports[] = {
    inputPort("Gate", 1.25f, SignalKind::Gate),
    outputPort("Env", 1.25f, SignalKind::Control),
    outputPort("A Done", 0.25f, SignalKind::Gate, 6, false),
    outputPort("D Done", 0.75f, SignalKind::Gate, 6, false),
    outputPort("S Done", 1.75f, SignalKind::Gate, 6, false),
    outputPort("R Done", 2.25f, SignalKind::Gate, 6, false),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef params[] = {
    {.key = "attack_time", .placed = true, .label = "A", .rect = ParamRect{0, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "decay_time", .placed = true, .label = "D", .rect = ParamRect{2, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "sustain_level", .placed = true, .label = "S", .rect = ParamRect{4, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "release_time", .placed = true, .label = "R", .rect = ParamRect{6, 0, 2, 2.5f}, .mod_input = control_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, decay_time),
    NODE_PARAM(Data, sustain_level),
    NODE_PARAM(Data, release_time),
    JSON_FIELD(Data, interpolation_time).finite(),
};

constexpr NodeDef definition{
    .name = "ADSR",
    .description = "ADSR envelope generator with modulatable attack, decay, sustain, and release",
    .flags = node_flags::Control | node_flags::Gate | node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 2.5f,
};

}  // namespace

float Data::processSample(float attack, float decay, float sustain, float release, float period) {
    stage_time += period;
    const bool timed = stage == EnvelopeStage::attack || stage == EnvelopeStage::decay || stage == EnvelopeStage::release;
    if (timed) {
        const float duration = stage == EnvelopeStage::attack ? attack : stage == EnvelopeStage::decay ? decay : release;
        if (stageFraction(stage_time, duration) >= 1.0f) {
            stage_start_level = level;
            stage = stage == EnvelopeStage::attack  ? EnvelopeStage::decay
                    : stage == EnvelopeStage::decay ? EnvelopeStage::sustain
                                                    : EnvelopeStage::idle;
            stage_time = 0.0f;
        }
    }
    float target = 0.0f;
    switch (stage) {
        case EnvelopeStage::idle: target = 0.0f; break;
        case EnvelopeStage::attack: target = peak * stageFraction(stage_time, attack); break;
        case EnvelopeStage::decay: target = peak * ((sustain - 1.0f) * stageFraction(stage_time, decay) + 1.0f); break;
        case EnvelopeStage::sustain: target = sustain * peak; break;
        case EnvelopeStage::release: target = release_start_level * (1.0f - stageFraction(stage_time, release)); break;
    }
    level = stage_start_level + (target - stage_start_level) * blendFactor(stage_time, interpolation_time);
    return level;
}

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
    bindModInput(data.sustain_level, input_sustain_mod);
    bindModInput(data.release_time, input_release_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::ADSR, process, bindModInputs);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float period = 1.0f / sampleRate();
    data.attack_time.check(node);
    data.decay_time.check(node);
    data.sustain_level.check(node);
    data.release_time.check(node);

    const Port& gate_port = node.inputs[input_gate];
    const uint8_t* gate = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr;
    float* env = pool.control(node.outputs[output_env].buffer_index);
    uint8_t* attack_done = pool.gate(node.outputs[output_attack_done].buffer_index);
    uint8_t* decay_done = pool.gate(node.outputs[output_decay_done].buffer_index);
    uint8_t* sustain_done = pool.gate(node.outputs[output_sustain_done].buffer_index);
    uint8_t* release_done = pool.gate(node.outputs[output_release_done].buffer_index);

    for (uint64_t i = 0; i < frames; ++i) {
        const EnvelopeStage s0 = data.stage;
        if (gate) {
            const bool high = gateIsHigh(gate[i]);
            if (followGateLevel(data, high)) data.peak = 1.0f;
        }
        const EnvelopeStage s1 = data.stage;
        env[i] = data.processSample(data.attack_time.at(i), data.decay_time.at(i), data.sustain_level.at(i),
                                    data.release_time.at(i), period);
        const EnvelopeStage now = data.stage;
        attack_done[i] = s1 == EnvelopeStage::attack && now == EnvelopeStage::decay;
        decay_done[i] = s1 == EnvelopeStage::decay && now == EnvelopeStage::sustain;
        sustain_done[i] = s0 == EnvelopeStage::sustain && s1 == EnvelopeStage::release;
        release_done[i] = s1 == EnvelopeStage::release && now == EnvelopeStage::idle;
    }
    if (frames > 0) {
        // the display shows the frame-0 value of a modulated parameter
        for (ModParam* p : {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time}) {
            if (p->modulated) storeRelaxed(p->display, p->at(0));
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ADSR, definition, init);
    registerNodeData<Data>(tables, NodeType::ADSR, data_fields);
}

}  // namespace graph::nodes::envelopes::adsr
