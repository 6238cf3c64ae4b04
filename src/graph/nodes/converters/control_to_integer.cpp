/*
 * Scales a control signal to whole numbers from 0 up to an adjustable range. init builds the
 * ports, allocates the saved record and binds its range to the modulation input; process reads
 * that range once per block and applies it to each sample. registerNodes also registers the
 * record's field list, which ties the range to the node's saved data.
 */
#include "graph/nodes/converters/control_to_integer.h"

#include <algorithm>
#include <cstdint>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"

namespace graph::nodes::converters::control_to_integer {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Control),
    outputPort("Out", 1.0f, SignalKind::Integer),
};

// The bounds 1 and 127 and the default 5 are repeated in ControlToIntegerData and in the canvas
// component, so a change has to be made in all three places.
constexpr ParamDef params[] = {
    {.key = "range",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = 1, .int_max = 127, .int_default = 5},
     .placed = true,
     .label = "Range",
     .rect = ParamRect{0, 0, 4, 1},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(ControlToIntegerData, range),
};

constexpr NodeDef definition{
    .name = "Control \xE2\x86\x92 Int",
    .description = "Converts control signals (0-1) to integers based on range parameter",
    .flags = node_flags::Control | node_flags::Converter | node_flags::Integer,
    .ports = ports,
    .params = params,
    .width = face_width,
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // The port list alone has a single input, index 0. Passing params as well supplies the
    // modulation input that input_range_mod, 1, refers to.
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<ControlToIntegerData>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->range, input_range_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ControlToInteger);
    return node;
}

void process(Node& node) {
    ControlToIntegerData& data = node.data<ControlToIntegerData>();
    const pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    data.range.check(node);
    // A restored range is kept as saved; here it is bounded by what an integer sample holds.
    const int32_t range = std::clamp(data.range.block(), 1, int32_t(INT16_MAX));
    // One scale serves the whole block, so all its samples are converted with the same range.
    const float scale = float(range);
    const float* in = pool.control(node.inputs[input_in].buffer_index);
    int16_t* out = pool.integer(node.outputs[0].buffer_index);
    for (uint64_t i = 0; i < n; ++i) {
        // Upper bound first: a NaN fails the comparison and takes the bound 1.
        float v = in[i] < 1.0f ? in[i] : 1.0f;
        v = v > 0.0f ? v : 0.0f;
        const float scaled = v * scale;
        // With range 5, an input of 0.5 gives 2.5 and so 2, 0.99 gives 4, and 1.0 gives 5. The
        // product never exceeds the range, which is at most 32,767, so the cast fits.
        out[i] = int16_t(scaled < scale ? scaled : scale);  // truncates toward zero
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ControlToInteger, definition, init);
    registerNodeData<ControlToIntegerData>(tables, NodeType::ControlToInteger, data_fields);
}

}  // namespace graph::nodes::converters::control_to_integer
