/*
 * Computes blocks of ADSR envelopes together with a pulse output for the end of each stage. For
 * each node, processBatch checks the parameters, clears the pulse buffers and builds a lane; the
 * shared runner then drives it through Lane's functions. Stage and level persist in Data from
 * block to block, while Block holds the parameter values and output pointers of the current one.
 * Stage times are settled in the last callback, after the lane has run.
 */
#include "graph/nodes/envelopes/adsr.h"

#include <algorithm>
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

// The running state (level, stage, peak and the stage counters) is left out, so a saved record
// carries settings only.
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

// Uses the node's own peak, so the gate step must come first: that is where step puts peak back to
// 1.
float Data::processSample(const CurvedAdsrParams& frame) { return curvedAdsrAdvance(*this, peak, frame); }

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
    bindModInput(data.sustain_level, input_sustain_mod);
    bindModInput(data.release_time, input_release_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::ADSR, process, bindModInputs);
}

namespace {

// The ADSR in the envelope lanes: the curved ADSR's frame with straight segments; a gate
// sample of exactly 1 is high and the stages follow the gate's level.
struct Lane {
    using State = Data;
    struct Block {
        CurvedAdsrBlock adsr;
        // Point into the pool's gate buffers; processBatch sets them before the lane runs, and
        // step writes through them unchecked.
        uint8_t* done[4] = {};  // A, D, S and R Done
    };

    static bool high(uint8_t gate) { return gateIsHigh(gate); }
    static bool gateActs(const Data& d, const Block&, bool high) { return followsGateLevel(d, high); }
    static Segment segment(const Data& d, const Block& b) { return curvedAdsrSegment(d, d.peak, b.adsr.params); }
    static float endFrames(const Data& d, const Block& b) { return curvedAdsrEndFrames(d, b.adsr.params); }
    // Takes the stage at three points: before the gate step (s0), after it (s1) and after the time
    // step (now). This tells a change made by the gate from one made by time.
    static float step(Data& d, Block& b, int gate, uint64_t f) {
        const EnvelopeStage s0 = d.stage;
        if (gate >= 0 && followGateLevel(d, gate > 0)) d.peak = 1.0f;
        const EnvelopeStage s1 = d.stage;
        const float level = d.processSample(b.adsr.at(f));
        const EnvelopeStage now = d.stage;
        // A, D and R end through time, so they compare s1 with now. If the attack ends at frame
        // 37, done[0][37] is 1 and the other three are 0. A gate that moves the attack straight to
        // release gives no A Done, because s1 is then already release.
        b.done[0][f] = s1 == EnvelopeStage::attack && now == EnvelopeStage::decay;
        b.done[1][f] = s1 == EnvelopeStage::decay && now == EnvelopeStage::sustain;
        // Sustain has no length of its own and ends through the gate, hence s0 against s1.
        b.done[2][f] = s0 == EnvelopeStage::sustain && s1 == EnvelopeStage::release;
        b.done[3][f] = s1 == EnvelopeStage::release && now == EnvelopeStage::idle;
        return level;
    }
    // Nothing to do per lane here; processBatch passes finishAdsrTimes to the runner for that.
    static void finish(Data&, Block&, bool) {}
};

// Checks the four parameters and gives the block's values (straight segments); the
// values of a parameter a cable moves go into `moving_values`.
CurvedAdsrBlock beginBlock(const Node& node, Data& data, float* moving_values, uint64_t frames) {
    // The order A, D, S, R is used again for takeMoving below, so both lists must change together.
    ModParam* params[4] = {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time};
    for (ModParam* p : params) p->check(node);
    CurvedAdsrBlock b;
    // Each value is loaded once, after its check, and then serves the whole block unless a cable
    // moves it. The period is seconds per frame, about 0.0000208 at 48000 Hz.
    b.params = CurvedAdsrParams{.attack = loadRelaxed(data.attack_time.value),
                                .decay = loadRelaxed(data.decay_time.value),
                                .sustain = loadRelaxed(data.sustain_level.value),
                                .release = loadRelaxed(data.release_time.value),
                                .glide = data.interpolation_time,
                                .period = 1.0f / sampleRate()};
    b.takeMoving({params[0], params[1], params[2], params[3]}, moving_values, frames);
    return b;
}

}  // namespace

void process(Node& node) {
    Node* const alone = &node;
    processBatch(&alone, 1);
}

// Nodes whose parameters hold still run side by side in the envelope lanes; one whose
// parameters a cable moves takes its frame rule at every frame, alone.
void processBatch(Node* const* nodes, uint16_t count) {
    const uint64_t frames = batchFrames(nodes);
    // Lanes point to these blocks, so they stay on this stack frame until the runner returns. The
    // count must not exceed max_process_batch.
    Lane::Block blocks[max_process_batch];
    // Room for all four parameters over one full block. The whole batch shares it, so a node with
    // moving values must be done with it before the next such node is set up.
    float moving_values[4 * max_block_length];
    runEnvelopeBatch<Lane>(
        count, frames,
        [&](uint16_t k, EnvelopeLane<Lane>& lane) {
            Node& node = *nodes[k];
            Data& data = node.data<Data>();
            Lane::Block& b = blocks[k];
            b.adsr = beginBlock(node, data, moving_values, frames);
            const uint8_t done_outputs[4] = {output_attack_done, output_decay_done, output_sustain_done,
                                             output_release_done};
            // The order of done_outputs matches the indexes step uses, from 0 for A Done to 3 for
            // R Done.
            for (int d = 0; d < 4; ++d) {
                b.done[d] = node.pool->gate(node.outputs[done_outputs[d]].buffer_index);
                // step writes pulses only at the frames it is called for; without the clearing,
                // other frames would keep old buffer contents and show false pulses.
                std::memset(b.done[d], 0, frames);
            }
            lane = nodeLane<Lane>(node, data, b, input_gate, output_env, b.adsr.moves);
            return true;
        },
        [&](EnvelopeLane<Lane>& lane) { finishAdsrTimes(*lane.state, lane.block->adsr, frames); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ADSR, definition, init);
    // Files the batch function under the type just added, beside the single-node process that init
    // installs.
    tables.process_batch[toIndex(NodeType::ADSR)] = processBatch;
    registerNodeData<Data>(tables, NodeType::ADSR, data_fields);
}

}  // namespace graph::nodes::envelopes::adsr
