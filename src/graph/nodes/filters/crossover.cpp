#include "graph/nodes/filters/crossover.h"

#include <cmath>
#include <numbers>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::filters::crossover {

namespace {

using filter_common::SectionShape;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Low", 0.5f, SignalKind::Audio, 6, true, true),
    outputPort("Mid", 1.5f, SignalKind::Audio),
    outputPort("High", 2.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    filter_common::knob("low_mid_crossover", "Lo/Mid", 0, SignalKind::Control),
    filter_common::knob("mid_high_crossover", "Mid/Hi", 2, SignalKind::Control),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, low_mid_crossover),
    NODE_PARAM(Data, mid_high_crossover),
};

constexpr NodeDef definition{
    .name = "Crossover",
    .description = "Splits audio into low/mid/high bands with separate outputs (Linkwitz-Riley)",
    .flags = filter_common::stereo_flags,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3,
};

constexpr double butterworth_q = std::numbers::sqrt2 / 2.0;

void setCoefficients(Section& s, const filter_common::ExactCoefficients& c) {
    s.a1 = c.a1;
    s.a2 = c.a2;
    s.b0 = c.b0;
    s.b1 = c.b1;
    s.b2 = c.b2;
}

// Runs section `s` over one channel of the block (direct form I); `in` and `out` may
// be the same array. A result that is not finite clears the channel's history and
// gives 0, so it cannot stay for good.
void run(Section& s, bool left, const float* in, float* out, uint64_t frames) {
    effect_common::BiquadHistory& history = left ? s.left : s.right;
    effect_common::BiquadHistory h = history;
    for (uint64_t f = 0; f < frames; ++f) {
        const float x = in[f];
        const float y = float(s.b0 * x + s.b1 * h.x1 + s.b2 * h.x2 - s.a1 * h.y1 - s.a2 * h.y2);
        if (!std::isfinite(y)) {
            h = {};
            out[f] = 0.0f;
            continue;
        }
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        out[f] = y;
    }
    history = h;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->low_mid_crossover, input_low_mid_mod);
    bindModInput((*data)->mid_high_crossover, input_mid_high_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Crossover3);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.low_mid_crossover.check(node);
    data.mid_high_crossover.check(node);

    const uint64_t outputs[] = {node.outputs[output_low].buffer_index, node.outputs[output_mid].buffer_index,
                                node.outputs[output_high].buffer_index};
    if (!effect_common::isConnected(node, input_in)) {
        for (const uint64_t out : outputs) effect_common::writeSilence(pool, out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // Both channels would compute the same samples while every section's two histories
    // are the same: the left is computed on all three outputs, the right histories follow.
    bool one = SignalDataPool::isOneChannel(in);
    for (const Section& section : data.sections) one = one && block_math::sameBits(section.left, section.right);
    for (const uint64_t out : outputs) one = pool.markOneChannel(out, one) && one;
    if (!one) {
        for (const uint64_t out : outputs) pool.markOneChannel(out, false);
    }
    const AudioBuffer low = pool.audio(outputs[0]);
    const AudioBuffer mid = pool.audio(outputs[1]);
    const AudioBuffer high = pool.audio(outputs[2]);

    // Both corners are read once per block (frame 0 of a modulation input) and are not
    // reordered; each is held inside its range.
    const ModParam& p1 = data.low_mid_crossover;
    const ModParam& p2 = data.mid_high_crossover;
    const double f1 = effect_common::clampToRange(data.low_mid_crossover.block(), p1.min, p1.max);
    const double f2 = effect_common::clampToRange(data.mid_high_crossover.block(), p2.min, p2.max);
    const double fs = sampleRate();
    Section* s = data.sections;
    // Both sections of a pair share one design.
    auto pair = [&](SectionIndex first, SectionShape shape, double freq) {
        const filter_common::ExactCoefficients c = filter_common::cookbookExact(shape, freq, butterworth_q, fs);
        setCoefficients(s[first], c);
        setCoefficients(s[first + 1], c);
    };
    pair(lp1a, SectionShape::Lowpass, f1);
    pair(hp1a, SectionShape::Highpass, f1);
    pair(lp2a, SectionShape::Lowpass, f2);
    pair(hp2a, SectionShape::Highpass, f2);
    setCoefficients(s[ap2], filter_common::cookbookExact(SectionShape::Allpass, f2, butterworth_q, fs));

    // Section by section over the block: each section sees the same samples in the same
    // order as frame by frame, so the result is the same.
    float upper[max_block_length];  // the input above the lower corner
    for (const bool left : {true, false}) {
        if (!left && one) {
            for (Section& section : data.sections) section.right = section.left;
            break;
        }
        const float* x = left ? in.left : in.right;
        float* lo = left ? low.left : low.right;
        float* mi = left ? mid.left : mid.right;
        float* hi = left ? high.left : high.right;
        run(s[lp1a], left, x, lo, frames);
        run(s[lp1b], left, lo, lo, frames);
        run(s[ap2], left, lo, lo, frames);
        run(s[hp1a], left, x, upper, frames);
        run(s[hp1b], left, upper, upper, frames);
        run(s[lp2a], left, upper, mi, frames);
        run(s[lp2b], left, mi, mi, frames);
        run(s[hp2a], left, upper, hi, frames);
        run(s[hp2b], left, hi, hi, frames);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Crossover3, definition, init);
    registerNodeData<Data>(tables, NodeType::Crossover3, data_fields);
}

}  // namespace graph::nodes::filters::crossover
