/*
 * Adds an offset in cents to frequency control values, either for one signal or for a list of
 * voices. Both init functions use buildNode for the ports, the modulation binding and the pool
 * pointer, and both process functions leave the arithmetic to shift. Mono writes straight into its
 * output buffer. Poly writes into sixteen control buffers that it took from the pool in init and
 * names those in its output list, which is why it also needs deinit to hand them back.
 */
#include "graph/nodes/control/detune.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::control::detune {

namespace {

constexpr PortDef mono_ports[] = {
    inputPort("In", 1.5f, SignalKind::Control),
    outputPort("Out", 1.5f, SignalKind::Control),
};

constexpr PortDef poly_ports[] = {
    inputPort("In", 1.5f, SignalKind::ControlList),
    outputPort("Out", 1.5f, SignalKind::ControlList),
};

constexpr ParamDef params[] = {
    {.key = "cents",
     .kind = ParamDefKind::Knob,
     .payload = {.centered = true},
     .placed = true,
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(DetuneData, cents),
};

constexpr NodeDef mono_definition{
    .name = "Detune",
    .description = "Offset a frequency signal by cents",
    .flags = node_flags::Control | node_flags::Utility,
    .ports = mono_ports,
    .params = params,
    .width = 2,
    .height = 2.5f,
};

constexpr NodeDef poly_definition{
    .name = "Detune Poly",
    .description = "Offset every voice of a frequency list by cents",
    .flags = node_flags::Control | node_flags::List | node_flags::Utility | node_flags::Poly,
    .ports = poly_ports,
    .params = params,
    .width = 3,
    .height = 2.5f,
};

// out[f] = clamp(in[f] + cents(f) x cent_step, 0, 1) over [first, end).
void shift(const ModParam& cents, const float* in, float* out, uint32_t first, uint32_t end) {
    // Without modulation one step serves the whole range. At 100 cents it is about 0.00836, so an
    // input of 0.5 (about 632 Hz) becomes 0.50836 (about 670 Hz), one semitone up. An input of
    // 0.995 would pass 1 and is held there.
    if (!cents.modulated) {
        const float step = loadRelaxed(cents.value) * cent_step;
        for (uint32_t f = first; f < end; ++f) out[f] = std::clamp(in[f] + step, 0.0f, 1.0f);
        return;
    }
    // f counts from the start of the block, not from first, so a later segment still reads the
    // modulation of its own frames.
    for (uint32_t f = first; f < end; ++f) out[f] = std::clamp(in[f] + cents.at(f) * cent_step, 0.0f, 1.0f);
}

// data has to be the arena record itself, not a local copy, because the modulation binding is made
// on it and process reads it later through node.state.
Status buildNode(Node& node, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                 std::span<const PortDef> ports, DetuneData& data) {
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return built;
    bindModInput(data.cents, input_cents_mod);
    node.pool = &pool;
    return {};
}

}  // namespace

Result<Node> Mono::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto data = allocateState<DetuneData>(arena);
    if (!data) return std::unexpected(data.error());
    if (auto built = buildNode(node, arena, pool, mono_ports, **data); !built) return std::unexpected(built.error());
    node.state = *data;
    node.process = process;
    node.id = id;
    node.type = toIndex(NodeType::Detune);
    return node;
}

void Mono::process(Node& node) {
    ModParam& cents = node.data<DetuneData>().cents;
    cents.check(node);
    // The display value is refreshed once per block, from the modulated value at frame 0.
    if (cents.modulated) storeRelaxed(cents.display, cents.at(0));
    const SignalDataPool& pool = *node.pool;
    // An unconnected input reads the silent buffer.
    shift(cents, pool.control(node.inputs[input_in].buffer_index), pool.control(node.outputs[0].buffer_index), 0,
          uint32_t(pool.blockLength()));
}

// Taking the pool buffers is the last step that can fail, so the earlier error returns have no
// buffers to give back.
Result<Node> Poly::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = allocateState<DetunePolyState>(arena);
    if (!state) return std::unexpected(state.error());
    if (auto built = buildNode(node, arena, pool, poly_ports, (*state)->params); !built) {
        return std::unexpected(built.error());
    }
    // All sixteen or none: a failed creation keeps nothing.
    if (auto taken = pool.allocateBuffers(SignalKind::Control, (*state)->element_buffers); !taken) {
        return std::unexpected(taken.error());
    }
    node.state = *state;
    node.process = process;
    node.deinit = deinit;
    node.id = id;
    node.type = toIndex(NodeType::DetunePoly);
    return node;
}

void Poly::deinit(Node& node) {
    node.pool->freeBuffers(SignalKind::Control, node.data<DetunePolyState>().element_buffers);
}

void Poly::process(Node& node) {
    DetunePolyState& state = node.data<DetunePolyState>();
    ModParam& cents = state.params.cents;
    cents.check(node);
    if (cents.modulated) storeRelaxed(cents.display, cents.at(0));
    const SignalDataPool& pool = *node.pool;
    ListBuffer& out = pool.list(node.outputs[0].buffer_index);
    const Port& in = node.inputs[input_in];
    // With no cable the output list is given zero elements and the voice buffers are left as they
    // were.
    if (in.connection_count == 0) {
        out.element_count = 0;
        return;
    }
    const ListBuffer& list = pool.list(in.buffer_index);
    const uint8_t count = list.elementCount();
    // Each frame follows the element's buffer in force at that frame.
    list.forEachSegment(uint32_t(pool.blockLength()), [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
        // k picks both the input element and the node's own buffer, so count has to stay within
        // voice_count.
        for (uint8_t k = 0; k < count; ++k) {
            shift(cents, pool.control(row.elements[k]), pool.control(state.element_buffers[k]), first, end);
        }
    });
    // The output names the node's own buffers, so its elements stay the same through the block
    // even if an input voice moves to another buffer partway. The cast needs pool indices that fit
    // in 16 bits.
    for (uint8_t k = 0; k < count; ++k) out.setElement(k, uint16_t(state.element_buffers[k]));
    out.element_count = count;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Detune, mono_definition, Mono::init);
    tables.add(NodeType::DetunePoly, poly_definition, Poly::init);
    registerNodeData<DetuneData>(tables, NodeType::Detune, data_fields);
    // The field table describes DetuneData, which the poly type keeps inside a larger state; the
    // offset leads to it there and must follow if params moves.
    registerNodeData<DetuneData>(tables, NodeType::DetunePoly, data_fields, offsetof(DetunePolyState, params));
}

}  // namespace graph::nodes::control::detune
