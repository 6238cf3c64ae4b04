/*
 * Designs the Bandpass biquad and runs the block it shares with the Notch. bandShape turns centre
 * and width into an angle and alpha, designCoefficients makes the coefficients from them, and
 * processBand hands a design function to processBiquadNode, which calls it once per block, or at
 * each frame while a parameter is modulated. Histories and coefficients stay in the node's Data
 * record between blocks.
 */
#include "graph/nodes/filters/bandpass_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::filters::bandpass_filter {

namespace {

using namespace filter_common;

constexpr float min_center_freq = 20.0f;
// A width at or below 0 octaves would put the poles outside the unit circle; a restored
// value is kept as saved and bounded here.
constexpr float min_design_width = 0.001f;

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, center_freq),
    NODE_PARAM(Data, bandwidth),
};

constexpr NodeDef definition{
    .name = "Bandpass",
    .description = "Stereo bandpass filter",
    .flags = stereo_flags,
    .ports = stereo_ports,
    .params = band_params,
    .width = node_width,
    .height = node_height,
};

void clearIfRunaway(float& value) {
    if (!(std::abs(value) <= runaway_history)) value = 0.0f;  // also catches NaN
}

}  // namespace

BandShape bandShape(float center_freq, float bandwidth, float sample_rate) {
    // The floor is applied last, so 20 Hz wins over the upper bound. A NaN passes both calls and
    // ends as a NaN alpha, which leaves `usable` false.
    const float f = std::max(std::min(center_freq, max_cutoff_ratio * sample_rate), min_center_freq);
    const double w0 = 2.0 * std::numbers::pi * double(f) / sample_rate;
    const double s = std::sin(w0);
    const double octaves = std::exp2(double(std::max(bandwidth, min_design_width))) - 1.0;  // 1 -> one, 4 -> fifteen
    // The factor w0 / s makes up for the squeeze of the frequency axis towards half the rate. For
    // 1000 Hz at 48000 and width 1, w0 is 0.1309 and alpha about 0.046.
    const double alpha = s * std::sinh(std::numbers::ln2 / 2.0 * octaves * w0 / s);
    BandShape shape{.cos_w0 = std::cos(w0), .alpha = alpha};
    shape.usable = std::isfinite(alpha) && 1.0 + alpha != 0.0;
    return shape;
}

effect_common::BiquadCoefficients designCoefficients(float center_freq, float bandwidth, float sample_rate) {
    const BandShape shape = bandShape(center_freq, bandwidth, sample_rate);
    if (!shape.usable) return effect_common::biquad_pass_through;
    const double a0 = 1.0 + shape.alpha;
    // b0 and b2 cancel and b1 is 0, so the gain is zero at DC and at half the rate.
    return {
        .a1 = float(-2.0 * shape.cos_w0 / a0),
        .a2 = float((1.0 - shape.alpha) / a0),
        .b0 = float(shape.alpha / a0),
        .b1 = 0.0f,
        .b2 = float(-shape.alpha / a0),
    };
}

void calculateCoefficients(Data& data, float center_freq, float bandwidth) {
    // A modulated block may read these as the coefficients its history was made with; an
    // unmodulated one overwrites them.
    data.coefficients = designCoefficients(center_freq, bandwidth, sampleRate());
}

void clearRunawayHistory(Data& data) {
    for (effect_common::BiquadHistory* h : {&data.left, &data.right}) {
        clearIfRunaway(h->x1);
        clearIfRunaway(h->x2);
        clearIfRunaway(h->y1);
        clearIfRunaway(h->y2);
    }
}

void processBand(Node& node, filter_common::BiquadDesign design) {
    Data& data = node.data<Data>();
    // False means the input is unconnected: silence was written and the histories were not
    // touched, so they need no check.
    if (processBiquadNode(node, {data.center_freq, data.bandwidth, data.left, data.right, data.coefficients, data.framed}, design)) {
        clearRunawayHistory(data);
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, stereo_ports, band_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    // Same order as in processBand: centre first, width second.
    bindModInput((*data)->center_freq, input_first_mod);
    bindModInput((*data)->bandwidth, input_second_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::BandpassFilter);
    return node;
}

void process(Node& node) { processBand(node, designCoefficients); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::BandpassFilter, definition, init);
    registerNodeData<Data>(tables, NodeType::BandpassFilter, data_fields);
}

}  // namespace graph::nodes::filters::bandpass_filter
