/*
 * Sets up the shared short_delay code as an allpass: this code supplies the knobs, the starting
 * values and the mode, and short_delay does the work on the samples. init builds the node there
 * and then points it at the process function here.
 */
#include "graph/nodes/filters/allpass_filter.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_common.h"

namespace graph::nodes::filters::allpass_filter {

namespace {

// Marks the knob as centred, to suit a gain that runs from -0.99 to 0.99 and starts at 0.
constexpr ParamDef bipolarKnob(std::string_view key, std::string_view label, float x) {
    ParamDef def = filter_common::knob(key, label, x, SignalKind::Control);
    def.payload.centered = true;
    return def;
}

constexpr ParamDef params[] = {
    filter_common::knob("delay_ms", "Delay", 0, SignalKind::Control),
    bipolarKnob("gain", "Gain", 2),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, delay_ms),
    paramDesc<ModParam>("gain", offsetof(Data, amount)),
};

constexpr NodeDef definition{
    .name = "Allpass",
    .description = "Stereo allpass filter",
    .flags = filter_common::stereo_flags,
    .ports = filter_common::stereo_ports,
    .params = params,
    .width = filter_common::node_width,
    .height = filter_common::node_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = short_delay::init(id, arena, pool, NodeType::AllpassFilter, params, initial_data);
    // The hook is set only on a node that was built; an error passes through unchanged.
    if (node) node->process = process;
    return node;
}

// y = (1 + g) u - g x with u = x[n - D]; the ring keeps only the dry input.
void process(Node& node) { short_delay::process(node, short_delay::Mode::Allpass); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AllpassFilter, definition, init);
    // The offset is 0 because Data is itself the node's whole state. initial_data goes along here
    // as in init, so both work from the Allpass's own starting values.
    registerNodeData<Data>(tables, NodeType::AllpassFilter, data_fields, 0, &initial_data);
}

}  // namespace graph::nodes::filters::allpass_filter
