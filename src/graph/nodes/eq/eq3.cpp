/*
 * Splits a stereo signal into three bands at two corner frequencies and sums them again with a
 * gain for each band. process first refreshes the controls, then either writes silence for an
 * unconnected input or works out four filter sections for the block and runs them channel by
 * channel. The corners hold for a whole block, while the gains are read per frame. Filter
 * histories in Data carry each channel from block to block, and when both channels would come out
 * equal only the left is computed. init binds the modulation inputs that process relies on.
 */
#include "graph/nodes/eq/eq3.h"

#include <algorithm>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::eq::eq3 {

namespace {

using effect_common::clampToRange;
using effect_common::paramAt;
using filters::filter_common::cookbookSection;
using filters::filter_common::SectionShape;

constexpr PortDef ports[] = {
    inputPort("In", 2.5f, SignalKind::Audio),
    outputPort("Out", 2.5f, SignalKind::Audio),
};

// The vertical flag also decides whether the value is shown, so the gain sliders show theirs and
// the horizontal corner sliders do not. Each slider brings its own control input on the left side.
constexpr ParamDef slider(std::string_view key, std::string_view label, ParamRect rect, bool vertical) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Slider,
                    .payload = {.show_value = vertical, .vertical = vertical},
                    .placed = true,
                    .label = label,
                    .rect = rect,
                    .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};
}

// The order has to match the input constants: these five modulation inputs follow In as numbers 1
// to 5, and init binds them by those numbers.
constexpr ParamDef params[] = {
    slider("low_gain", "Low", {0, 1, 1, 3}, true),
    slider("mid_gain", "Mid", {1.5f, 1, 1, 3}, true),
    slider("high_gain", "High", {3, 1, 1, 3}, true),
    slider("low_mid_crossover", "Lo/Mid", {0, 0, 2.05f, 1}, false),
    slider("mid_high_crossover", "Mid/Hi", {2, 0, 1.95f, 1}, false),
};

// Only the five controls are listed; the coefficients are worked out again in each processed block
// and the histories are running state.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, low_gain),          NODE_PARAM(Data, mid_gain),           NODE_PARAM(Data, high_gain),
    NODE_PARAM(Data, low_mid_crossover), NODE_PARAM(Data, mid_high_crossover),
};

constexpr NodeDef definition{
    .name = "EQ-3",
    .description = "Three-band stereo equalizer",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Filter | node_flags::EQ,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 4,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    Data& d = **data;
    bindModInput(d.low_gain, input_low_mod);
    bindModInput(d.mid_gain, input_mid_mod);
    bindModInput(d.high_gain, input_high_mod);
    bindModInput(d.low_mid_crossover, input_low_mid_mod);
    bindModInput(d.mid_high_crossover, input_mid_high_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::EQ3);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* gains[] = {&data.low_gain, &data.mid_gain, &data.high_gain};
    // check comes before the modulated flag and the values are read. A modulated gain shows its
    // value at the first frame of the block.
    for (ModParam* gain : gains) {
        gain->check(node);
        if (gain->modulated) storeRelaxed(gain->display, gain->at(0));
    }
    data.low_mid_crossover.check(node);
    data.mid_high_crossover.check(node);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // Tested after the gains, so their displayed values keep following the modulation while no
    // input is connected.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // Both channels would compute the same samples: one is computed, the other histories follow.
    const bool one =
        pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in) && block_math::sameBits(data.left, data.right));
    const AudioBuffer out = pool.audio(out_index);

    // The corners: once per block, not reordered, each held inside its range.
    const ModParam& p1 = data.low_mid_crossover;
    const ModParam& p2 = data.mid_high_crossover;
    // The default ranges meet at 1000 Hz, so the low corner cannot pass the high one: a modulated
    // 1400 Hz is held at 1000 for f1, and 600 Hz is raised to 1000 for f2.
    const double f1 = clampToRange(data.low_mid_crossover.block(), p1.min, p1.max);
    const double f2 = clampToRange(data.mid_high_crossover.block(), p2.min, p2.max);
    const double fs = sampleRate();
    effect_common::BiquadCoefficients* c = data.coefficients;
    c[lp1] = cookbookSection(SectionShape::Lowpass, f1, section_q, fs);
    c[hp1] = cookbookSection(SectionShape::Highpass, f1, section_q, fs);
    c[lp2] = cookbookSection(SectionShape::Lowpass, f2, section_q, fs);
    c[hp2] = cookbookSection(SectionShape::Highpass, f2, section_q, fs);

    // Section by section over the block (the same samples in the same order as frame by
    // frame), then the three gains, read per frame.
    float low[max_block_length], mid[max_block_length], high[max_block_length];
    // Left goes first because the one-channel case copies from it. Equal input alone is not enough
    // for that case: after a stereo passage the right filters still hold their own past, so both
    // sides are computed until the histories match bit for bit.
    for (const bool left : {true, false}) {
        if (!left && one) {
            // Keeps the histories equal, so the test can hold again in the next block and a return
            // to stereo finds the right side in the state it would have reached itself.
            std::copy(std::begin(data.left), std::end(data.left), std::begin(data.right));
            break;
        }
        const float* x = left ? in.left : in.right;
        float* y = left ? out.left : out.right;
        effect_common::BiquadHistory* h = left ? data.left : data.right;
        effect_common::runBiquad(c[lp1], h[lp1], x, low, frames);
        effect_common::runBiquad(c[hp1], h[hp1], x, high, frames);  // the upper part, split below
        // This has to run before the next call, which filters high in place and so destroys the
        // shared upper part that mid is made from.
        effect_common::runBiquad(c[lp2], h[lp2], high, mid, frames);
        effect_common::runBiquad(c[hp2], h[hp2], high, high, frames);
        for (uint64_t f = 0; f < frames; ++f) {
            // The gains are linear: with gains 2, 1 and 0, band samples of 0.1, 0.2 and 0.3 give
            // 0.2 + 0.2 + 0 = 0.4.
            y[f] = paramAt(data.low_gain, f) * low[f] + paramAt(data.mid_gain, f) * mid[f] +
                   paramAt(data.high_gain, f) * high[f];
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::EQ3, definition, init);
    registerNodeData<Data>(tables, NodeType::EQ3, data_fields);
}

}  // namespace graph::nodes::eq::eq3
