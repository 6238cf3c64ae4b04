#include "graph/nodes/envelopes/ad2.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::envelopes::ad2 {

namespace {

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
    JSON_FIELD(Data, trigger_mode),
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

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::AD2, process, bindModInputs);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const bool gate_mode = !isTrigMode(loadRelaxed(data.trigger_mode));
    const TwoStageFrame<AdStage> frame{
        .after_attack = AdStage::decay, .fall_stage = AdStage::decay, .fall_display_start = 1.0f};
    processTwoStage(node, data, data.decay_time, data.decay_curve, data.decay_start_level, frame, input_trig,
                    output_env, [&](bool high) {
                        if (high && !data.gate_was_high) {
                            beginStage(data, AdStage::attack);
                        } else if (!high && gate_mode && data.gate_was_high && data.stage == AdStage::attack) {
                            data.decay_start_level = data.level;
                            beginStage(data, AdStage::decay);
                        }
                    });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AD2, definition, init);
    registerNodeData<Data>(tables, NodeType::AD2, data_fields);
}

}  // namespace graph::nodes::envelopes::ad2
