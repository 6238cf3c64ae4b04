/*
 * Supplies the Notch's own coefficient design and node setup, and leaves the rest to the Bandpass.
 * process passes designCoefficients to bandpass_filter::processBand, which works on the shared
 * Data record, runs the biquad and then clears runaway history values.
 */
#include "graph/nodes/filters/bandreject_filter.h"

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::filters::bandreject_filter {

namespace {

using namespace filter_common;

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, center_freq),
    NODE_PARAM(Data, bandwidth),
};

constexpr NodeDef definition{
    .name = "Notch",
    .description = "Stereo bandreject (notch) filter",
    .flags = stereo_flags,
    .ports = stereo_ports,
    .params = band_params,
    .width = node_width,
    .height = node_height,
};

}  // namespace

effect_common::BiquadCoefficients designCoefficients(float center_freq, float bandwidth, float sample_rate) {
    const bandpass_filter::BandShape shape = bandpass_filter::bandShape(center_freq, bandwidth, sample_rate);
    // Unusable shapes let the input through unchanged instead of notching it.
    if (!shape.usable) return effect_common::biquad_pass_through;
    const double a0 = 1.0 + shape.alpha;
    // The numerator puts its zeros on the unit circle at the centre angle, hence zero gain there.
    // With the same shape, these b terms plus the Bandpass's add up to 1, a1 and a2, so the two
    // filters' outputs sum to the input, apart from rounding.
    return {
        .a1 = float(-2.0 * shape.cos_w0 / a0),
        .a2 = float((1.0 - shape.alpha) / a0),
        .b0 = float(1.0 / a0),
        .b1 = float(-2.0 * shape.cos_w0 / a0),
        .b2 = float(1.0 / a0),
    };
}

void calculateCoefficients(Data& data, float center_freq, float bandwidth) {
    data.coefficients = designCoefficients(center_freq, bandwidth, sampleRate());
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, stereo_ports, band_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->center_freq, input_first_mod);
    bindModInput((*data)->bandwidth, input_second_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    // The shared setupGUI reads this type to tell the Notch from the Bandpass.
    node.type = toIndex(NodeType::BandrejectFilter);
    return node;
}

void process(Node& node) { bandpass_filter::processBand(node, designCoefficients); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::BandrejectFilter, definition, init);
    registerNodeData<Data>(tables, NodeType::BandrejectFilter, data_fields);
}

}  // namespace graph::nodes::filters::bandreject_filter
