#include "graph/nodes/envelopes/ar.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::envelopes::ar {

namespace {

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
    JSON_FIELD(Data, trigger_mode),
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

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.release_time, input_release_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::AR, process, bindModInputs);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const bool trigger = isTrigMode(loadRelaxed(data.trigger_mode));
    const TwoStageFrame<ArStage> frame{.after_attack = trigger ? ArStage::release : ArStage::hold,
                                       .fall_stage = ArStage::release,
                                       .fall_display_start = 3.0f};
    processTwoStage(node, data, data.release_time, data.release_curve, data.release_start_level, frame, input_gate,
                    output_env, [&](bool high) { followGate(data, high, trigger); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AR, definition, init);
    registerNodeData<Data>(tables, NodeType::AR, data_fields);
}

}  // namespace graph::nodes::envelopes::ar
