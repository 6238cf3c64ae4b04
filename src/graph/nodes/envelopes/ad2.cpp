/*
 * Runs a batch of attack-decay envelopes and registers the node type that owns them. Control goes
 * from processBatch to the shared two-stage runner, which gets its rules from Lane and its
 * per-node setup from blockShape. What must outlast a block, such as stage, level and the last
 * gate level, lives in Data, while Block holds what is fixed for the block. A single node takes
 * the same path as a batch of one.
 */
#include "graph/nodes/envelopes/ad2.h"

#include <algorithm>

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

// Only settings are listed, so level, stage and the display position are not part of the saved
// record.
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

namespace {

// AD 2 in the envelope lanes: a rising edge (a sample of exactly 1 is high) starts the
// attack in any stage; in GATE mode a falling edge during the attack starts the decay.
struct Lane {
    using State = Data;
    struct Block {
        TwoStageBlock<AdStage> two_stage;
        bool gate_mode = false;
    };

    static bool high(uint8_t gate) { return gateIsHigh(gate); }
    // True at both edges, even a fall in TRIG mode that starts no stage: step must still clear
    // gate_was_high, or the next rise would not count as an edge.
    static bool gateActs(const Data& d, const Block&, bool high) { return high != (d.gate_was_high != 0); }
    static Segment segment(const Data& d, const Block& b) { return twoStageSegment(d, d.decay_start_level, b.two_stage); }
    static float endFrames(const Data& d, const Block& b) { return twoStageEndFrames(d, b.two_stage); }
    // A negative gate means no gate sample to handle, so only the time part runs; 0 is low and
    // above 0 is high.
    static float step(Data& d, Block& b, int gate, uint64_t f) {
        if (gate >= 0) {
            const bool level = gate > 0;
            if (level && !d.gate_was_high) {
                beginStage(d, AdStage::attack);
            } else if (!level && b.gate_mode && d.gate_was_high && d.stage == AdStage::attack) {
                // Taken before the stage changes, so a gate that drops at level 0.4 makes the
                // decay start from 0.4 instead of jumping to the peak.
                d.decay_start_level = d.level;
                beginStage(d, AdStage::decay);
            }
            d.gate_was_high = level;
        }
        return twoStageAdvance(d, d.decay_start_level, b.two_stage, f);
    }
    static void finish(Data& d, Block& b, bool stepped_last) {
        // Seconds are derived from the frame count: 480 frames at a period of 1/48000 give 0.01.
        d.stage_time = d.stage_frames * b.two_stage.period;
        if (!stepped_last) storeRelaxed(d.display_position, twoStageDisplayPosition(d, d.decay_start_level, b.two_stage));
    }
};

// With no sustain, decay is both the stage after the attack and the falling stage. The mode is
// loaded once here, so step sees one value for the whole block.
Lane::Block blockShape(const Data& data) {
    return Lane::Block{.two_stage = {.after_attack = AdStage::decay, .fall_stage = AdStage::decay, .fall_display_start = 1.0f},
                       .gate_mode = !isTrigMode(loadRelaxed(data.trigger_mode))};
}

}  // namespace

void process(Node& node) {
    Node* const alone = &node;
    processBatch(&alone, 1);
}

// Nodes whose times hold still run side by side in the envelope lanes; one whose times a
// cable moves takes its frame rule at every frame, alone.
void processBatch(Node* const* nodes, uint16_t count) {
    processTwoStageBatch<Lane, Data>(nodes, count, &Data::decay_time, &Data::decay_curve, blockShape, input_trig,
                                     output_env);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AD2, definition, init);
    // The table needs the batch entry under the same type as the definition; init separately hands
    // process to the node.
    tables.process_batch[toIndex(NodeType::AD2)] = processBatch;
    registerNodeData<Data>(tables, NodeType::AD2, data_fields);
}

}  // namespace graph::nodes::envelopes::ad2
