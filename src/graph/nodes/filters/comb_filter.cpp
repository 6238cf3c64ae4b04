/*
 * Sets up the Comb as a thin layer over short_delay, which builds the node and runs the block in
 * Comb mode; what is kept here is the parameter list, the field list and the registration.
 */
#include "graph/nodes/filters/comb_filter.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_common.h"

namespace graph::nodes::filters::comb_filter {

namespace {

constexpr ParamDef params[] = {
    filter_common::knob("delay_ms", "Delay", 0, SignalKind::Control),
    filter_common::knob("feedback", "Fbck", 2, SignalKind::Control),
};

// The feedback value sits in the record's `amount`, so its descriptor pairs the parameter name
// "feedback" with that offset by hand.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, delay_ms),
    paramDesc<ModParam>("feedback", offsetof(Data, amount)),
};

constexpr NodeDef definition{
    .name = "Comb",
    .description = "Stereo comb filter",
    .flags = filter_common::stereo_flags | node_flags::Delay,
    .ports = filter_common::stereo_ports,
    .params = params,
    .width = filter_common::node_width,
    .height = filter_common::node_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = short_delay::init(id, arena, pool, NodeType::CombFilter, params, initial_data);
    // A failed init has no node to write to; its error is returned as it came.
    if (node) node->process = process;
    return node;
}

// y = x + g * ring[w - D]; the ring keeps y.
void process(Node& node) { short_delay::process(node, short_delay::Mode::Comb); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::CombFilter, definition, init);
    // Registration and init are given the same initial_data, which keeps their starting values
    // alike.
    registerNodeData<Data>(tables, NodeType::CombFilter, data_fields, 0, &initial_data);
}

}  // namespace graph::nodes::filters::comb_filter
