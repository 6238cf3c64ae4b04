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

namespace {

// The VCA ADSR in the envelope lanes: its gate's low bit counts (an unconnected Gate
// reads low), a rising edge starts the attack at the velocity of the frame, a falling
// edge in GATE mode releases.
struct Lane {
    using State = Data;
    struct Block {
        CurvedAdsrBlock adsr;
        const float* vel = nullptr;  // null: unconnected, full scale
        uint8_t* rel_trig = nullptr;
        bool gate_mode = true;
        // The audio through the levels, after the block.
        const float* in_left = nullptr;  // null: unconnected
        const float* in_right = nullptr;
        float* out_left = nullptr;
        float* out_right = nullptr;  // null: one channel
    };

    static bool high(uint8_t gate) { return (gate & 1) != 0; }
    static bool gateActs(const Data& d, const Block&, bool high) { return high != (d.gate_was_high != 0); }
    static Segment segment(const Data& d, const Block& b) { return curvedAdsrSegment(d, d.velocity, b.adsr.params); }
    static float endFrames(const Data& d, const Block& b) { return curvedAdsrEndFrames(d, b.adsr.params); }
    static float step(Data& d, Block& b, int gate, uint64_t f) {
        const EnvelopeStage before = d.stage;
        const bool level = gate > 0;
        if (level && !d.gate_was_high) {
            d.velocity = b.vel ? velocityScale(b.vel[f]) : 1.0f;
            beginStage(d, EnvelopeStage::attack);
        } else if (!level && d.gate_was_high && b.gate_mode &&
                   (d.stage == EnvelopeStage::attack || d.stage == EnvelopeStage::decay ||
                    d.stage == EnvelopeStage::sustain)) {
            d.release_start_level = d.level;
            beginStage(d, EnvelopeStage::release);
        }
        d.gate_was_high = level;
        const float out = curvedAdsrAdvance(d, d.velocity, b.adsr.at(f));
        b.rel_trig[f] = d.stage == EnvelopeStage::release && before != EnvelopeStage::release;
        return out;
    }
    static void finish(Data&, Block&, bool) {}
};

// Sets up the node's block and lane; `moving_values` holds its parameters' values while
// cables move them (four rows of max_block_length).
void beginBlock(Node& node, Lane::Block& b, EnvelopeLane<Lane>& lane, float* moving_values, uint64_t frames) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const bool gate_mode = !isTrigMode(loadRelaxed(data.trigger_mode));
    b.adsr = beginCurvedAdsrBlock(node, data, !gate_mode, moving_values, frames);
    b.gate_mode = gate_mode;
    const Port& in_port = node.inputs[input_in];
    const Port& gate_port = node.inputs[input_gate];
    const Port& vel_port = node.inputs[input_vel];
    b.vel = vel_port.connection_count > 0 ? pool.control(vel_port.buffer_index) : nullptr;
    b.rel_trig = pool.gate(node.outputs[output_rel_trig].buffer_index);
    std::memset(b.rel_trig, 0, frames);
    lane = EnvelopeLane<Lane>{
        .state = &data,
        .block = &b,
        // An unconnected Gate reads low: the reserved silent buffer.
        .gate = pool.gate(gate_port.connection_count > 0 ? gate_port.buffer_index : 0),
        .env = pool.control(node.outputs[output_env].buffer_index),
        .every_frame = b.adsr.moves,
    };
    const bool has_in = in_port.connection_count > 0;
    const AudioBuffer in = pool.audio(in_port.buffer_index);
    // One level for both channels: a one-channel input gives a one-channel output.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    const bool one = pool.markOneChannel(out_index, !has_in || SignalDataPool::isOneChannel(in));
    const AudioBuffer out = pool.audio(out_index);
    b.in_left = has_in ? in.left : nullptr;
    b.in_right = has_in ? in.right : nullptr;
    b.out_left = out.left;
    b.out_right = one ? nullptr : out.right;
}

// After the envelope: the input through the levels, the displays.
void finishBlock(EnvelopeLane<Lane>& lane, uint64_t frames) {
    const Lane::Block& b = *lane.block;
    if (b.in_left) {
        applyLevels(lane.env, b.in_left, b.out_left, frames);
        if (b.out_right) applyLevels(lane.env, b.in_right, b.out_right, frames);
    } else {
        std::memset(b.out_left, 0, frames * sizeof(float));
        if (b.out_right) std::memset(b.out_right, 0, frames * sizeof(float));
    }
    finishCurvedAdsrBlock(*lane.state, b.adsr, frames);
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
    Lane::Block blocks[max_process_batch];
    float moving_values[4 * max_block_length];
    runEnvelopeBatch<Lane>(
        count, frames,
        [&](uint16_t k, EnvelopeLane<Lane>& lane) {
            beginBlock(*nodes[k], blocks[k], lane, moving_values, frames);
            return true;
        },
        [&](EnvelopeLane<Lane>& lane) { finishBlock(lane, frames); });
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VCAADSR, definition, init);
    tables.process_batch[toIndex(NodeType::VCAADSR)] = processBatch;
    registerNodeData<Data>(tables, NodeType::VCAADSR, data_fields);
}

}  // namespace graph::nodes::envelopes::vca_adsr
