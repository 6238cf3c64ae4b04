/*
 * Filters each block through eight parallel biquad sections per channel and mixes them by gain.
 * init turns the fixed band table into coefficients once through designBands, and process then
 * reads only the gains afresh before handing each channel to runChannel. The filter histories live
 * in the node's Data, so a band's ringing carries over from one block to the next.
 */
#include "graph/nodes/eq/eq8.h"

#include <cmath>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::eq::eq8 {

namespace {

using filters::filter_common::SectionShape;

constexpr PortDef ports[] = {
    inputPort("In", 1, SignalKind::Audio),
    outputPort("Out", 1, SignalKind::Audio),
};

// Only the gains are listed for saving; init makes the coefficients again and the histories start
// at zero.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, band_gains),
};

constexpr NodeDef definition{
    .name = "EQ-8",
    .description = "8-band stereo graphic equalizer",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Filter | node_flags::EQ,
    .ports = ports,
    .width = 8,
    .height = 3,
};

// One channel over the block. The eight bands are independent, so they are stepped
// side by side; the sum runs in band order. A result that is not finite clears the
// channel's histories.
void runChannel(const Coefficients& c, History& history, const float (&gain)[band_count], const float* in,
                float* out, uint64_t frames) {
    // The loop works on a copy that must be written back at the end, or the next block would
    // restart from stale history.
    History h = history;
    for (uint64_t f = 0; f < frames; ++f) {
        const float x = in[f];
        // All eight outputs are computed before any history moves, because each band's feedback
        // needs the values of the previous two frames.
        float y[band_count];
        for (size_t k = 0; k < band_count; ++k) {
            y[k] = c.b0[k] * x + c.b1[k] * h.x1[k] + c.b2[k] * h.x2[k] - c.a1[k] * h.y1[k] - c.a2[k] * h.y2[k];
        }
        for (size_t k = 0; k < band_count; ++k) {
            // The older slot is filled first; the other order would put the newest sample in both
            // slots.
            h.x2[k] = h.x1[k];
            h.x1[k] = x;
            h.y2[k] = h.y1[k];
            h.y1[k] = y[k];
        }
        float sum = gain[0] * y[0];
        for (size_t k = 1; k < band_count; ++k) sum += gain[k] * y[k];
        // The outputs feed back through y1 and y2, so one NaN would otherwise stay in the channel
        // for good. A band at gain 0 is caught too, since 0 times infinity or NaN is NaN.
        if (!std::isfinite(sum)) {
            h = History{};
            sum = 0.0f;
        }
        out[f] = sum;
    }
    history = h;
}

}  // namespace

Coefficients designBands(float sample_rate) {
    Coefficients c;
    for (size_t k = 0; k < band_count; ++k) {
        const SectionShape shape = bands[k].shape == BandShape::Lowpass    ? SectionShape::Lowpass
                                   : bands[k].shape == BandShape::Highpass ? SectionShape::Highpass
                                                                           : SectionShape::Bandpass;
        const effect_common::BiquadCoefficients s =
            filters::filter_common::cookbookSection(shape, bands[k].frequency, bands[k].q, sample_rate);
        // No a0 is kept: runChannel takes each section as scaled to a0 = 1 and subtracts the a1
        // and a2 terms, so the signs here must suit that.
        c.a1[k] = s.a1;
        c.a2[k] = s.a2;
        c.b0[k] = s.b0;
        c.b1[k] = s.b1;
        c.b2[k] = s.b2;
    }
    return c;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    (*data)->coefficients = designBands(sampleRate());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::EQ8);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // This return leaves both histories untouched, so a reconnected input carries on from the old
    // ones.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // Both channels would compute the same samples: one is computed, the other history follows.
    const bool one =
        pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in) && block_math::sameBits(data.left, data.right));
    const AudioBuffer out = pool.audio(out_index);
    // The gains have no modulation input: their set values hold for the block.
    float gain[band_count];
    // The range is applied here as well as in the sliders: a stored gain of 2.5 plays as 2.
    for (size_t k = 0; k < band_count; ++k) {
        const ModParam& g = data.band_gains[k];
        gain[k] = effect_common::clampToRange(loadRelaxed(g.value), g.min, g.max);
    }
    runChannel(data.coefficients, data.left, gain, in.left, out.left, frames);
    if (one) {
        // Copying keeps the histories bit-identical, so the next block can take the short path
        // again, and the right channel is up to date if the input turns to true stereo.
        data.right = data.left;
    } else {
        runChannel(data.coefficients, data.right, gain, in.right, out.right, frames);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::EQ8, definition, init);
    registerNodeData<Data>(tables, NodeType::EQ8, data_fields);
}

}  // namespace graph::nodes::eq::eq8
