/*
 * Adds a sine vibrato to a normalised frequency control and hands it on in the same scale. The
 * constant tables describe the node's ports, knobs and saved fields; registerNodes puts them in
 * the node tables with init, which gives the node process as its block function. Each block,
 * process reads rate and depth once, converts each sample to hertz, bends it and converts it back.
 * The phase kept in Data joins one block's sine to the next.
 */
#include "graph/nodes/pitch_harmony/vibrato.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::vibrato {

namespace {

constexpr PortDef ports[] = {
    inputPort("Freq", 1.5f, SignalKind::Control),
    outputPort("Freq", 1.5f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "rate", .kind = ParamDefKind::Knob, .placed = true, .label = "Rate", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "depth", .kind = ParamDefKind::Knob, .placed = true, .label = "Depth", .rect = ParamRect{2, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, rate), NODE_PARAM(Data, depth)};

constexpr NodeDef definition{
    .name = "Vibrato",
    .description = "LFO pitch vibrato on a normalized frequency control signal",
    .flags = node_flags::Pitch | node_flags::Modulation,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

constexpr float two_pi = 6.2831855f;
// The natural logarithm of 1000, which undoes 1000^x when a frequency is turned back into a
// control value.
constexpr float ln_1000 = 6.9077554f;

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::Vibrato, ports, params, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    float* out = pool.control(node.outputs[output_freq].buffer_index);
    const Port& in_port = node.inputs[input_freq];
    // With no cable the output is 0, which stands for 20 Hz, and the phase stays where it was.
    if (in_port.connection_count == 0) {
        std::fill_n(out, frames, 0.0f);
        return;
    }
    const float* in = pool.control(in_port.buffer_index);
    const float depth = data.depth.setValue();
    const float increment = data.rate.setValue() / sampleRate();
    float phase = data.phase;
    // 20 x 1000^x is worked out again only when the control moves (it mostly holds).
    float x_before = -1.0f, centre = 20.0f;
    for (uint64_t f = 0; f < frames; ++f) {
        // NaN is the one value unequal to itself. It becomes 1, since clamp would let it through
        // into the output.
        const float x = in[f] == in[f] ? std::clamp(in[f], 0.0f, 1.0f) : 1.0f;
        if (x != x_before) {
            centre = 20.0f * std::pow(1000.0f, x);
            x_before = x;
        }
        const float v = std::sin(two_pi * phase);
        // For x = 0.5 the centre is about 632.5 Hz. At depth 0.5 and the sine's peak it is
        // multiplied by 2^(0.5/12), giving about 651 Hz, written as about 0.504.
        const float freq = std::clamp(centre * std::exp2(depth * v / 12.0f), 20.0f, 20000.0f);
        out[f] = std::log(freq / 20.0f) / ln_1000;
        phase += increment;
        phase -= std::floor(phase);
    }
    data.phase = phase;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Vibrato, definition, init);
    registerNodeData<Data>(tables, NodeType::Vibrato, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::vibrato
