#include "graph/nodes/envelopes/ar.h"

#include <algorithm>

#include "graph/engine_globals.h"
#include "graph/node_data.h"
#include "graph/node_tables.h"
#include "graph/pools.h"

namespace graph::nodes::envelopes::ar {

namespace {

constexpr float blend_seconds = 0.05f;

constexpr PortDef ports[] = {
    inputPort("Gate", 2.0f, SignalKind::Gate),
    outputPort("Env", 2.0f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef params[] = {
    {.key = "attack_time", .kind = ParamDefKind::FloatField, .label = "A", .mod_input = control_mod},
    {.key = "release_time", .kind = ParamDefKind::FloatField, .label = "R", .mod_input = control_mod},
    {.key = "attack_curve", .kind = ParamDefKind::FloatField, .label = "A Curve"},
    {.key = "release_curve", .kind = ParamDefKind::FloatField, .label = "R Curve"},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, release_time),
    NODE_PARAM(Data, attack_curve),
    NODE_PARAM(Data, release_curve),
    JSON_FIELD(Data, trigger_mode).range(trigger_mode::gate, trigger_mode::trig),
};

constexpr NodeDef definition{
    .name = "AR",
    .description = "Attack-release envelope with gate hold",
    .flags = node_flags::Control | node_flags::Gate | node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 3.5f,
};

}  // namespace

float Data::processSample(float attack, float release, float attack_curve_value, float release_curve_value,
                          bool trigger, float period) {
    stage_time += period;
    switch (stage) {
        case ArStage::idle:
            level = 0.0f;
            display_position = -1.0f;
            return 0.0f;
        case ArStage::attack: {
            if (stage_time >= attack) {
                stage_start_level = level;
                if (trigger) {
                    release_start_level = level;
                    stage = ArStage::release;
                } else {
                    stage = ArStage::hold;
                }
                stage_time = 0.0f;
            }
            // Still the attack's formula: on the frame the attack ends the stage time
            // is 0, so the blend repeats the level reached.
            const float p = std::clamp(stageFraction(stage_time, attack), 0.0f, 1.0f);
            level = stage_start_level +
                    blendFactor(stage_time, blend_seconds) * (shapeProgress(p, attack_curve_value) - stage_start_level);
            display_position = p;
            return level;
        }
        case ArStage::hold:
            level = 1.0f;
            display_position = 2.5f;
            return 1.0f;
        case ArStage::release: break;
    }
    if (stage_time >= release) {
        stage = ArStage::idle;
        stage_time = 0.0f;
        level = 0.0f;
        display_position = -1.0f;
        return 0.0f;
    }
    const float p = std::clamp(stageFraction(stage_time, release), 0.0f, 1.0f);
    const float target = release_start_level * (1.0f - shapeProgress(p, release_curve_value));
    level = stage_start_level + blendFactor(stage_time, blend_seconds) * (target - stage_start_level);
    display_position = 3.0f + p;
    return level;
}

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.release_time, input_release_mod);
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
    node.type = toIndex(NodeType::AR);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float period = 1.0f / sampleRate();
    data.attack_time.check(node);
    data.release_time.check(node);
    data.attack_curve.check(node);
    data.release_curve.check(node);
    const bool trigger = data.trigger_mode == trigger_mode::trig;
    const Port& gate_port = node.inputs[input_gate];
    const uint8_t* gate = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr;
    float* env = pool.control(node.outputs[output_env].buffer_index);

    for (uint64_t i = 0; i < frames; ++i) {
        if (gate) {
            const bool high = gateIsHigh(gate[i]);
            const bool attack_start =
                trigger ? high && !data.gate_was_high
                        : high && (data.stage == ArStage::idle || data.stage == ArStage::release);
            if (attack_start) {
                data.stage_start_level = data.level;
                data.stage = ArStage::attack;
                data.stage_time = 0.0f;
            } else if (!trigger && !high && (data.stage == ArStage::attack || data.stage == ArStage::hold)) {
                data.stage_start_level = data.level;
                data.release_start_level = data.level;
                data.stage = ArStage::release;
                data.stage_time = 0.0f;
            }
            data.gate_was_high = high;
        }
        env[i] = data.processSample(data.attack_time.at(i), data.release_time.at(i), data.attack_curve.value,
                                    data.release_curve.value, trigger, period);
    }
    if (data.attack_time.modulated) data.attack_time.display = data.attack_time.at(0);
    if (data.release_time.modulated) data.release_time.display = data.release_time.at(0);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AR, definition, init);
    registerNodeData<Data>(tables, NodeType::AR, data_fields);
}

}  // namespace graph::nodes::envelopes::ar
