/*
 * Computes blocks of curved ADSR envelopes that either follow the gate's level or start on its
 * edges. processBatch prepares one block of values per node, the shared runner steps the lanes
 * through Lane's functions, and a closing callback writes back what the block leaves behind. Data
 * carries the stage, the levels and the last gate level between blocks. The curve shapes are
 * parameters too, but unlike the times and the sustain level they have no modulation input.
 */
#include "graph/nodes/envelopes/adsr2.h"

#include <algorithm>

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

// Ties four parameters to their input indexes; the three curves stay unbound because no input
// exists for them.
void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
    bindModInput(data.sustain_level, input_sustain_mod);
    bindModInput(data.release_time, input_release_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::ADSR2, process, bindModInputs);
}

namespace {

// ADSR 2 in the envelope lanes: a gate sample of exactly 1 is high; GATE mode follows the
// gate's level, TRIG mode its rising edges.
struct Lane {
    using State = Data;
    struct Block {
        CurvedAdsrBlock adsr;
    };

    static bool high(uint8_t gate) { return gateIsHigh(gate); }
    // An edge counts in both modes, since gate_was_high has to be updated even where no stage
    // changes. GATE mode also asks followsGateLevel, so a stage out of step with a steady gate can
    // still be acted on, for instance after a change from TRIG mode while the gate is held.
    static bool gateActs(const Data& d, const Block& b, bool high) {
        return high != (d.gate_was_high != 0) || (!b.adsr.params.trigger && followsGateLevel(d, high));
    }
    static Segment segment(const Data& d, const Block& b) { return curvedAdsrSegment(d, d.peak, b.adsr.params); }
    static float endFrames(const Data& d, const Block& b) { return curvedAdsrEndFrames(d, b.adsr.params); }
    // A negative gate skips the gate part and leaves gate_was_high alone, but the envelope still
    // advances by one frame.
    static float step(Data& d, Block& b, int gate, uint64_t f) {
        if (gate >= 0) {
            // The reset of peak must precede the advance below, which takes peak as an argument.
            if (followGate(d, gate > 0, b.adsr.params.trigger)) d.peak = 1.0f;
            // Stored only after followGate, which needs the previous level still in d to tell a
            // rising edge from a held gate.
            d.gate_was_high = uint8_t(gate);
        }
        // at(f) gives the values for this very frame, so moving parameters are followed here,
        // while segment and endFrames use the block's fixed params.
        return curvedAdsrAdvance(d, d.peak, b.adsr.at(f));
    }
    // Empty because finishCurvedAdsrBlock, called from processBatch's last callback, does the
    // closing work.
    static void finish(Data&, Block&, bool) {}
};

}  // namespace

// A batch of one, so a node gives the same result alone as it does through the batch path.
void process(Node& node) {
    Node* const alone = &node;
    processBatch(&alone, 1);
}

// Nodes whose parameters hold still run side by side in the envelope lanes; one whose
// parameters a cable moves takes its frame rule at every frame, alone.
void processBatch(Node* const* nodes, uint16_t count) {
    const uint64_t frames = batchFrames(nodes);
    // One block per node, at most max_process_batch; each lane keeps a pointer to its own, so they
    // must live until the runner returns.
    Lane::Block blocks[max_process_batch];
    // Shared by the whole batch: four parameters times a full block. Setting up another node with
    // moving values overwrites it.
    float moving_values[4 * max_block_length];
    runEnvelopeBatch<Lane>(
        count, frames,
        [&](uint16_t k, EnvelopeLane<Lane>& lane) {
            Node& node = *nodes[k];
            Data& data = node.data<Data>();
            // The trigger mode is read once per node and block, so a change made in the interface
            // during a block takes effect in the next one.
            blocks[k].adsr =
                beginCurvedAdsrBlock(node, data, isTrigMode(loadRelaxed(data.trigger_mode)), moving_values, frames);
            lane = nodeLane<Lane>(node, data, blocks[k], input_gate, output_env, blocks[k].adsr.moves);
            return true;
        },
        [&](EnvelopeLane<Lane>& lane) { finishCurvedAdsrBlock(*lane.state, lane.block->adsr, frames); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ADSR2, definition, init);
    // Must use the same type as the definition above, or the batch function would receive nodes
    // with a different Data.
    tables.process_batch[toIndex(NodeType::ADSR2)] = processBatch;
    registerNodeData<Data>(tables, NodeType::ADSR2, data_fields);
}

}  // namespace graph::nodes::envelopes::adsr2
