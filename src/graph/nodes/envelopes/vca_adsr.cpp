#include "graph/nodes/envelopes/vca_adsr.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::vca_adsr {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    inputPort("Gate", 2.5f, SignalKind::Gate),
    inputPort("Vel", 0.5f, SignalKind::Control),
    outputPort("Out", 1.5f, SignalKind::Audio),
    outputPort("Env", 0.5f, SignalKind::Control),
    outputPort("RelTrig", 2.5f, SignalKind::Gate),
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

// The same keys in the same order as the ADSR 2 record.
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
    .name = "VCA ADSR",
    .description = "ADSR envelope with built-in VCA and optional velocity input",
    .flags = node_flags::Audio | node_flags::Control | node_flags::Gate | node_flags::AudioEffect |
             node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 3.5f,
};

}  // namespace

float velocityScale(float vel) {
    if (vel > 1.0f) vel /= 127.0f;
    return vel > 0.0f ? std::min(vel, 1.0f) : 0.0f;  // NaN reads as 0
}

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
    bindModInput(data.sustain_level, input_sustain_mod);
    bindModInput(data.release_time, input_release_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::VCAADSR, process, bindModInputs);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const bool gate_mode = !isTrigMode(loadRelaxed(data.trigger_mode));
    CurvedAdsrFrame frame = beginCurvedAdsrBlock(node, data, !gate_mode);
    const Port& in_port = node.inputs[input_in];
    const Port& gate_port = node.inputs[input_gate];
    const Port& vel_port = node.inputs[input_vel];
    const bool has_in = in_port.connection_count > 0;
    const AudioBuffer in = pool.audio(in_port.buffer_index);
    const uint8_t* gate = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr;
    const float* vel = vel_port.connection_count > 0 ? pool.control(vel_port.buffer_index) : nullptr;
    // One level for both channels: a one-channel input gives a one-channel output.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    const bool one = pool.markOneChannel(out_index, !has_in || SignalDataPool::isOneChannel(in));
    const AudioBuffer out = pool.audio(out_index);
    float* env = pool.control(node.outputs[output_env].buffer_index);
    uint8_t* rel_trig = pool.gate(node.outputs[output_rel_trig].buffer_index);

    for (uint64_t i = 0; i < frames; ++i) {
        const EnvelopeStage stage_before = data.stage;
        const bool high = gate && (gate[i] & 1);
        if (high && !data.gate_was_high) {
            data.velocity = vel ? velocityScale(vel[i]) : 1.0f;
            beginStage(data, EnvelopeStage::attack);
        } else if (!high && data.gate_was_high && gate_mode &&
                   (data.stage == EnvelopeStage::attack || data.stage == EnvelopeStage::decay ||
                    data.stage == EnvelopeStage::sustain)) {
            data.release_start_level = data.level;
            beginStage(data, EnvelopeStage::release);
        }
        data.gate_was_high = high;
        readCurvedAdsrFrame(frame, data, i);
        const float level = curvedAdsrStep(data, data.velocity, frame);
        env[i] = level;
        rel_trig[i] = data.stage == EnvelopeStage::release && stage_before != EnvelopeStage::release;
        out.left[i] = has_in ? level * in.left[i] : 0.0f;
        if (!one) out.right[i] = has_in ? level * in.right[i] : 0.0f;
    }
    finishCurvedAdsrBlock(data, frames);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VCAADSR, definition, init);
    registerNodeData<Data>(tables, NodeType::VCAADSR, data_fields);
}

}  // namespace graph::nodes::envelopes::vca_adsr
