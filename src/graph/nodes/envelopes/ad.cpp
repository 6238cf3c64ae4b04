/*
 * Produces a one-shot envelope: a rising Trig edge starts a straight climb from 0 to 1 over the
 * attack time, then a straight fall back to 0 over the decay time. processBatch refreshes the
 * modulated times, fills one Block per connected node and hands the lanes to runEnvelopeBatch,
 * with Lane supplying the stage rules; process is a batch of one. Stage, frame count and last gate
 * live in Data, so an envelope carries on across blocks.
 */
#include "graph/nodes/envelopes/ad.h"

#include <algorithm>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::ad {

namespace {

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Env", 1.5f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// The two knobs, each 2 wide, fill the face's width of 4.
constexpr ParamDef params[] = {
    {.key = "attack_time", .placed = true, .label = "A", .rect = ParamRect{0, 0, 2, 2.5f}, .mod_input = control_mod},
    {.key = "decay_time", .placed = true, .label = "D", .rect = ParamRect{2, 0, 2, 2.5f}, .mod_input = control_mod},
};

// Lists the two times only; stage, level and gate memory are running state.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, decay_time),
};

constexpr NodeDef definition{
    .name = "AD",
    .description = "Attack-Decay envelope generator triggered by gate input",
    .flags = node_flags::Control | node_flags::Gate | node_flags::Envelope,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

}  // namespace

void bindModInputs(Data& data) {
    bindModInput(data.attack_time, input_attack_mod);
    bindModInput(data.decay_time, input_decay_mod);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initEnvelope<Data>(id, arena, pool, ports, params, NodeType::AD, process, bindModInputs);
}

namespace {

// The AD in the envelope lanes: straight segments without a glide, restarted from 0 by a
// rising edge of the Trig (a sample of exactly 1 is high).
struct Lane {
    using State = Data;
    // A null moving pointer means that time holds for the whole block; otherwise it points to one
    // value per frame.
    struct Block {
        float attack = 0, decay = 0;  // the set values
        const float* moving_attack = nullptr;
        const float* moving_decay = nullptr;
        float period = 0;
    };

    static bool high(uint8_t gate) { return gateIsHigh(gate); }
    // A falling edge changes no stage but still has to act, because step then clears
    // gate_was_high; without that the next rise would go unnoticed.
    static bool gateActs(const Data& d, const Block&, bool high) { return high != (d.gate_was_high != 0); }
    // The decay runs down from its base of 1, so halfway through it the level is 1 - 0.5 = 0.5.
    static Segment segmentFor(const Data& d, float attack, float decay, float period) {
        switch (d.stage) {
            case AdStage::attack: return Segment{.slope = 1.0f, .x_step = perFrame(period, attack), .blend_step = never};
            case AdStage::decay:
                return Segment{.base = 1.0f, .slope = -1.0f, .x_step = perFrame(period, decay), .blend_step = never};
            case AdStage::idle: break;
        }
        return Segment{};
    }
    static Segment segment(const Data& d, const Block& b) { return segmentFor(d, b.attack, b.decay, b.period); }
    // Goes by the set times, not the moving ones. Idle has no end of its own: only a new edge
    // leaves it.
    static float endFrames(const Data& d, const Block& b) {
        if (d.stage == AdStage::attack) return stageEndFrames(b.attack, b.period);
        if (d.stage == AdStage::decay) return stageEndFrames(b.decay, b.period);
        return never;
    }
    // The order matters: edge, count, end of stage, level. The count rises before the level is
    // taken, so a 480-frame attack gives 1/480 on the trigger frame, not 0.
    static float step(Data& d, Block& b, int gate, uint64_t f) {
        if (gate > 0 && !d.gate_was_high) {
            d.stage = AdStage::attack;
            d.stage_frames = 0.0f;
        }
        // Stored after the edge test above, which needs the previous frame's gate.
        d.gate_was_high = uint8_t(gate > 0);
        d.stage_frames += 1.0f;
        const float attack = valueAt(b.moving_attack, b.attack, f);
        const float decay = valueAt(b.moving_decay, b.decay, f);
        // The frame a stage ends on gives the next one's first level: exactly 1 after the
        // attack, 0 after the decay.
        if (d.stage == AdStage::attack && stageOver(d.stage_frames, b.period, attack)) {
            d.stage = AdStage::decay;
            // The else below allows one stage change per frame, so the peak is put out even when
            // the decay is shorter than a frame.
            d.stage_frames = 0.0f;
        } else if (d.stage == AdStage::decay && stageOver(d.stage_frames, b.period, decay)) {
            d.stage = AdStage::idle;
        }
        // The level comes from the whole count and this frame's time, so a moving time rescales
        // what has already passed: 240 frames are half of a 480-frame attack but a quarter of a
        // 960-frame one.
        return d.level = segmentLevel(segmentFor(d, attack, decay, b.period), d.stage_frames);
    }
    static void finish(Data&, Block&, bool) {}
};

}  // namespace

void process(Node& node) {
    Node* const alone = &node;
    processBatch(&alone, 1);
}

// Nodes whose times hold still run side by side in the envelope lanes; one whose times a
// cable moves takes its frame rule at every frame, alone. An unconnected Trig holds the
// stage where it is and gives 0.
void processBatch(Node* const* nodes, uint16_t count) {
    const uint64_t frames = batchFrames(nodes);
    Lane::Block blocks[max_process_batch];
    // One scratch for the whole batch, attack values in the first half and decay values in the
    // second. It relies on a lane with moving times being run before the next such node fills it
    // again.
    float moving_values[2 * max_block_length];
    runEnvelopeBatch<Lane>(
        count, frames,
        [&](uint16_t k, EnvelopeLane<Lane>& lane) {
            Node& node = *nodes[k];
            Data& data = node.data<Data>();
            SignalDataPool& pool = *node.pool;
            // Must come before `modulated` is read below, as check refreshes the modulation for
            // this block.
            data.attack_time.check(node);
            data.decay_time.check(node);
            float* env = pool.control(node.outputs[output_env].buffer_index);
            const Port& trig_port = node.inputs[input_trig];
            if (trig_port.connection_count == 0) {
                std::fill(env, env + frames, 0.0f);  // the stage machine waits where it is
                // Leaves the node out of the lanes. gate_was_high keeps its old value too, so a
                // cable that returns high after a low counts as a rising edge.
                return false;
            }
            Lane::Block& b = blocks[k];
            b = Lane::Block{.attack = loadRelaxed(data.attack_time.value),
                            .decay = loadRelaxed(data.decay_time.value),
                            .period = 1.0f / sampleRate()};
            if (data.attack_time.modulated) {
                data.attack_time.values(moving_values, frames);
                b.moving_attack = moving_values;
                storeRelaxed(data.attack_time.display, data.attack_time.at(0));
            }
            if (data.decay_time.modulated) {
                data.decay_time.values(moving_values + max_block_length, frames);
                b.moving_decay = moving_values + max_block_length;
                storeRelaxed(data.decay_time.display, data.decay_time.at(0));
            }
            // The last argument marks a lane whose times move, which then needs the frame rule.
            lane = nodeLane<Lane>(node, data, b, input_trig, output_env, b.moving_attack || b.moving_decay);
            return true;
        },
        [](EnvelopeLane<Lane>& lane) { lane.state->stage_time = lane.state->stage_frames * lane.block->period; });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AD, definition, init);
    tables.process_batch[toIndex(NodeType::AD)] = processBatch;
    registerNodeData<Data>(tables, NodeType::AD, data_fields);
}

}  // namespace graph::nodes::envelopes::ad
