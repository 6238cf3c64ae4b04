/*
 * Designs highpass biquad coefficients and wires them into a stereo node. registerNodes offers the
 * definition and init to the tables, and init puts the node's state in the arena and sets process.
 * Each block, process hands references to that state to processBiquadNode, with designCoefficients
 * as the design to call. The design keeps no state, so it serves fixed and moving parameters
 * alike.
 */
#include "graph/nodes/filters/highpass_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::filters::highpass_filter {

namespace {

using namespace filter_common;

// What the design can take, whatever value a file restored: a cutoff above 0 Hz (the
// poles sit on the unit circle at 0) and a resonance above 0 (it divides).
constexpr double min_design_cutoff = 5.0;
constexpr double min_design_resonance = 0.01;

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, cutoff),
    NODE_PARAM(Data, resonance),
};

constexpr NodeDef definition{
    .name = "Highpass",
    .description = "Stereo highpass filter",
    .flags = stereo_flags,
    .ports = stereo_ports,
    .params = cutoff_params,
    .width = node_width,
    .height = node_height,
};

}  // namespace

// Every coefficient is divided by a0, and b0 + b1 + b2 = 0 blocks 0 Hz. At 48000 Hz, cutoff 12000
// and Q 0.5 give w0 = pi / 2, alpha 1 and a0 2, so b is 0.25, -0.5, 0.25 and a1 and a2 come out
// about 0. The inner max keeps clamp's bounds in order at very low rates.
effect_common::BiquadCoefficients designCoefficients(float cutoff, float resonance, float sample_rate) {
    // Above about half the rate the angle passes pi and the poles leave the unit circle.
    const double f = std::clamp(std::isfinite(cutoff) ? double(cutoff) : min_design_cutoff, min_design_cutoff,
                                std::max(min_design_cutoff, double(max_cutoff_ratio) * sample_rate));
    // A NaN or infinite resonance becomes 0.707; a finite one below 0.01, negative included, is
    // raised to it.
    const double q = std::isfinite(resonance) ? std::max(double(resonance), min_design_resonance) : 0.707;
    const double w0 = 2.0 * std::numbers::pi * f / sample_rate;
    const double cos_w0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {
        .a1 = float(-2.0 * cos_w0 / a0),
        .a2 = float((1.0 - alpha) / a0),
        .b0 = float((1.0 + cos_w0) / (2.0 * a0)),
        .b1 = float(-(1.0 + cos_w0) / a0),
        .b2 = float((1.0 + cos_w0) / (2.0 * a0)),
    };
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, stereo_ports, cutoff_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->cutoff, input_first_mod);
    bindModInput((*data)->resonance, input_second_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::HighpassFilter);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    // The order follows BiquadState: cutoff comes first because the design takes it first, and
    // swapping the two would still compile.
    processBiquadNode(node, {data.cutoff, data.resonance, data.left, data.right, data.coefficients, data.framed},
                      designCoefficients);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::HighpassFilter, definition, init);
    registerNodeData<Data>(tables, NodeType::HighpassFilter, data_fields);
}

}  // namespace graph::nodes::filters::highpass_filter
