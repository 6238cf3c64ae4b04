/*
 * Attack-release envelope node that turns a gate into a control signal. Registration ties the node
 * type to its definition, init, batch process and saved fields. While running, process and
 * processBatch share one path: blockShape picks the stage order from the trigger mode, then Lane
 * lets the shared two-stage code apply gate changes and advance the level. Data carries the stage,
 * level and last gate value from block to block, so a stage can span many blocks.
 */
#include "graph/nodes/envelopes/ar.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::envelopes::ar {

namespace {

constexpr PortDef ports[] = {
    inputPort("Gate", 2.0f, SignalKind::Gate),
    outputPort("Env", 2.0f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// The two modulated times come in the order of input_attack_mod (1) and input_release_mod (2),
// behind Gate at input 0.
constexpr ParamDef params[] = {
    {.key = "attack_time", .kind = ParamDefKind::FloatField, .label = "A", .mod_input = control_mod},
    {.key = "release_time", .kind = ParamDefKind::FloatField, .label = "R", .mod_input = control_mod},
    {.key = "attack_curve", .kind = ParamDefKind::FloatField, .label = "A Curve"},
    {.key = "release_curve", .kind = ParamDefKind::FloatField, .label = "R Curve"},
};

// Only settings are listed; running state such as level and stage is left out.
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

namespace {

// AR in the envelope lanes: a gate sample of exactly 1 is high; GATE mode follows the
// gate's level and holds at 1 after the attack, TRIG mode its rising edges and releases
// right after the attack.
struct Lane {
    using State = Data;
    struct Block {
        // beginTwoStageBlock fills this member by name with the block's times and exponents.
        TwoStageBlock<ArStage> two_stage;
        bool trigger = false;
    };

    static bool high(uint8_t gate) { return gateIsHigh(gate); }
    // Besides edges, GATE mode acts on level alone: a gate already high while the stage is idle
    // still starts an attack.
    static bool gateActs(const Data& d, const Block& b, bool high) {
        return high != (d.gate_was_high != 0) || (!b.trigger && followsGateLevel(d, high));
    }
    // The release scales with its starting level: from 0.6, base 0.6 and slope -0.6 end at 0.
    static Segment segment(const Data& d, const Block& b) { return twoStageSegment(d, d.release_start_level, b.two_stage); }
    static float endFrames(const Data& d, const Block& b) { return twoStageEndFrames(d, b.two_stage); }
    static float step(Data& d, Block& b, int gate, uint64_t f) {
        if (gate >= 0) {
            followGate(d, gate > 0, b.trigger);
            // Stored after followGate, which needs the previous value to recognise a rising edge.
            d.gate_was_high = uint8_t(gate);
        }
        return twoStageAdvance(d, d.release_start_level, b.two_stage, f);
    }
    static void finish(Data& d, Block& b, bool stepped_last) {
        d.stage_time = d.stage_frames * b.two_stage.period;
        // A stepped frame has already stored its marker in twoStageAdvance, using that frame's
        // moving times.
        if (!stepped_last) storeRelaxed(d.display_position, twoStageDisplayPosition(d, d.release_start_level, b.two_stage));
    }
};

Lane::Block blockShape(const Data& data) {
    // Read once, so the mode stays the same for the whole block.
    const bool trigger = isTrigMode(loadRelaxed(data.trigger_mode));
    return Lane::Block{.two_stage = {.after_attack = trigger ? ArStage::release : ArStage::hold,
                                     .fall_stage = ArStage::release,
                                     .fall_display_start = 3.0f},
                       .trigger = trigger};
}

}  // namespace

void process(Node& node) {
    Node* const alone = &node;
    processBatch(&alone, 1);
}

// Nodes whose times hold still run side by side in the envelope lanes; one whose times a
// cable moves takes its frame rule at every frame, alone.
void processBatch(Node* const* nodes, uint16_t count) {
    // The block length comes from nodes[0], so count must be at least 1, and at most
    // max_process_batch.
    processTwoStageBatch<Lane, Data>(nodes, count, &Data::release_time, &Data::release_curve, blockShape, input_gate,
                                     output_env);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AR, definition, init);
    tables.process_batch[toIndex(NodeType::AR)] = processBatch;
    registerNodeData<Data>(tables, NodeType::AR, data_fields);
}

}  // namespace graph::nodes::envelopes::ar
