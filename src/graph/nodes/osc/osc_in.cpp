/*
 * Holds the value of the latest matching OSC event and derives a gate from it. In each block,
 * process fetches events with the node's read counter, lets matching ones replace state.value, and
 * fills the connected outputs with the result for the whole block. The value stays in the state,
 * so the outputs hold their level until another event matches.
 */
#include "graph/nodes/osc/osc_in.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/services/osc_manager.h"
#include "graph/core/pools.h"

namespace graph::nodes::osc::osc_in {

namespace {

constexpr PortDef ports[] = {
    outputPort("gate", 1.0f, SignalKind::Gate),
    outputPort("CV", 2.0f, SignalKind::Control),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_STRING(OscInData, address, address_len),
    JSON_STRING(OscInData, dropdown_address, dropdown_address_len),
};

constexpr NodeDef definition{
    .name = "OSC In",
    .description = "OSC input \u2014 outputs a gate + control signal for messages matching an address",
    .flags = node_flags::Control | node_flags::Gate | node_flags::OSC,
    .ports = ports,
    .width = 8,
    .height = 4.5f,
};

// The stored length is capped at 32, the size of both arrays, so a larger number cannot make the
// view run past the buffer. The text needs no terminating zero.
std::string_view text(const char* buffer, uint64_t length) {
    return {buffer, size_t(std::min<uint64_t>(length, address_capacity))};
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<OscInState>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::OSCIn);
    return node;
}

void process(Node& node) {
    OscInState& state = node.data<OscInState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Events are fetched before the address is looked at, so this call is made in every block,
    // even when no address is set.
    const std::span<const osc_manager::OscEvent> events = osc_manager::readEvents(state.read_counter);
    const OscInData& data = state.data;
    const std::string_view wanted = data.address_len != 0 ? text(data.address, data.address_len)
                                                          : text(data.dropdown_address, data.dropdown_address_len);
    // Without this test an event with an empty address would match an unset one.
    if (!wanted.empty()) {
        for (const osc_manager::OscEvent& event : events) {
            // NaN is skipped because std::clamp would pass it through and it would then be held.
            // The last match wins: 0.2 followed by 3 leaves 1, which also opens the gate.
            if (event.addressText() == wanted && !std::isnan(event.value)) state.value = std::clamp(event.value, -1.0f, 1.0f);
        }
    }
    const bool on = state.value >= 0.5f;
    storeRelaxed(state.gate, on);  // the "RX" light reads it
    // An output without a cable is not written, but the held value and the light have been updated
    // by now.
    if (const Port& gate = node.outputs[output_gate]; gate.connection_count > 0) {
        std::memset(pool.gate(gate.buffer_index), on ? 1 : 0, frames);
    }
    if (const Port& cv = node.outputs[output_cv]; cv.connection_count > 0) {
        std::fill_n(pool.control(cv.buffer_index), frames, state.value);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::OSCIn, definition, init);
    registerNodeData<OscInData>(tables, NodeType::OSCIn, data_fields, offsetof(OscInState, data));
}

}  // namespace graph::nodes::osc::osc_in
