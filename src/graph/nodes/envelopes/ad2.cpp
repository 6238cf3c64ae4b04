#include "graph/nodes/envelopes/ad2.h"

#include <algorithm>

#include "graph/engine_globals.h"
#include "graph/node_data.h"
#include "graph/node_tables.h"
#include "graph/pools.h"

namespace graph::nodes::envelopes::ad2 {

namespace {

constexpr float blend_seconds = 0.05f;

constexpr PortDef ports[] = {
    inputPort("Trig", 2.0f, SignalKind::Gate),
    outputPort("Env", 2.0f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef params[] = {
    {.key = "attack_time", .kind = ParamDefKind::FloatField, .label = "A", .mod_input = control_mod},
    {.key = "decay_time", .kind = ParamDefKind::FloatField, .label = "D", .mod_input = control_mod},
    {.key = "attack_curve", .kind = ParamDefKind::FloatField, .label = "A Curve"},
    {.key = "decay_curve", .kind = ParamDefKind::FloatField, .label = "D Curve"},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, decay_time),
    NODE_PARAM(Data, attack_curve),
    NODE_PARAM(Data, decay_curve),
    JSON_FIELD(Data, trigger_mode).range(trigger_mode::gate, trigger_mode::trig),
};

constexpr NodeDef definition{
    .name = "AD 2",
    .description = "One-shot attack-decay envelope with visual curves",
    .flags = node_flags::Control | node_flags::Gate | node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 3.5f,
};

}  // namespace

float Data::processSample(float attack, float decay, float attack_curve_value, float decay_curve_value,
                          float period) {
    stage_time += period;
    if (stage == AdStage::idle) {
        level = 0.0f;
        display_position = -1.0f;
        return 0.0f;
    }
    if (stage == AdStage::attack) {
        if (stage_time >= attack) {
            stage_start_level = level;
            decay_start_level = level;
            stage = AdStage::decay;
            stage_time = 0.0f;
        }
        // Still the attack's formula: on the frame the attack ends the stage time is 0,
        // so the blend repeats the level reached.
        const float p = std::clamp(stageFraction(stage_time, attack), 0.0f, 1.0f);
        level = stage_start_level +
                blendFactor(stage_time, blend_seconds) * (shapeProgress(p, attack_curve_value) - stage_start_level);
        display_position = p;
        return level;
    }
    if (stage_time >= decay) {
        stage = AdStage::idle;
        stage_time = 0.0f;
        level = 0.0f;
        display_position = -1.0f;
        return 0.0f;
    }
    const float p = std::clamp(stageFraction(stage_time, decay), 0.0f, 1.0f);
    const float target = decay_start_level * (1.0f - shapeProgress(p, decay_curve_value));
    level = stage_start_level + blendFactor(stage_time, blend_seconds) * (target - stage_start_level);
    display_position = 1.0f + p;
    return level;
}

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInputs(**data);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::AD2);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float period = 1.0f / sampleRate();
    data.attack_time.check(node);
    data.decay_time.check(node);
    data.attack_curve.check(node);
    data.decay_curve.check(node);
    const bool gate_mode = data.trigger_mode == trigger_mode::gate;
    const Port& trig_port = node.inputs[input_trig];
    const uint8_t* trig = trig_port.connection_count > 0 ? pool.gate(trig_port.buffer_index) : nullptr;
    float* env = pool.control(node.outputs[output_env].buffer_index);

    for (uint64_t i = 0; i < frames; ++i) {
        if (trig) {
            const bool high = gateIsHigh(trig[i]);
            if (high && !data.gate_was_high) {
                data.stage_start_level = data.level;
                data.stage = AdStage::attack;
                data.stage_time = 0.0f;
            } else if (!high && gate_mode && data.gate_was_high && data.stage == AdStage::attack) {
                data.stage_start_level = data.level;
                data.decay_start_level = data.level;
                data.stage = AdStage::decay;
                data.stage_time = 0.0f;
            }
            data.gate_was_high = high;
        }
        env[i] = data.processSample(data.attack_time.at(i), data.decay_time.at(i), data.attack_curve.value,
                                    data.decay_curve.value, period);
    }
    if (data.attack_time.modulated) data.attack_time.display = data.attack_time.at(0);
    if (data.decay_time.modulated) data.decay_time.display = data.decay_time.at(0);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AD2, definition, init);
    registerNodeData<Data>(tables, NodeType::AD2, data_fields);
}

}  // namespace graph::nodes::envelopes::ad2
