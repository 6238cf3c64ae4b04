#pragma once
// The frame every node of the ambient family shares: its knob and selector definitions,
// the common part of its init (ports, state record, modulation inputs) and the start of
// its block (modulation refreshed, the frames to run).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_type.h"

namespace graph::nodes::lowercase::lc_node {

inline constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// A 2 x 2.5 knob at (x, y) with a control modulation input.
constexpr ParamDef knobDef(std::string_view key, std::string_view label, float x, float y = 0, bool show_value = false,
                           bool centered = false) {
    return {.key = key,
            .kind = ParamDefKind::Knob,
            .payload = {.show_value = show_value, .centered = centered},
            .placed = true,
            .label = label,
            .rect = ParamRect{x, y, 2, 2.5f},
            .mod_input = control_mod};
}

// An unlabelled row of segments over a 32-bit field, without a modulation input.
constexpr ParamDef segmentedDef(std::string_view key, std::span<const std::string_view> options, ParamRect rect) {
    return {.key = key, .kind = ParamDefKind::Segmented, .payload = {.options = options}, .placed = true, .rect = rect};
}

// The common part of an init: the ports and modulation inputs from the definition, the
// state record with its defaults, each parameter `parameters(data)` gives bound to the
// modulation inputs from `first_mod` on, and the node's type, id, pool and process.
// Returns the state (OutOfMemory when the arena cannot hold it).
template <typename State, typename Parameters>
Result<State*> initFrame(Node& node, NodeType type, uint16_t id, std::span<const PortDef> ports,
                         std::span<const ParamDef> params, uint8_t first_mod, Parameters parameters,
                         allocators::MemorySource& arena, pools::SignalDataPool& pool, ProcessFn process) {
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    uint8_t input = first_mod;
    for (ModParam* p : parameters((*state)->data)) bindModInput(*p, input++);
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return *state;
}

// The start of a block: every parameter's modulation refreshed (a modulated one shows
// its value at frame 0); returns the frames to run. Audio thread.
template <size_t N>
uint64_t beginBlock(const Node& node, const std::array<ModParam*, N>& parameters) {
    for (ModParam* p : parameters) effect_common::refreshParam(node, *p);
    return std::min(node.pool->blockLength(), max_block_length);
}

// Input `input`'s gate or control buffer when it is connected, else null. Audio thread.
inline const uint8_t* connectedGate(const Node& node, size_t input) {
    return effect_common::isConnected(node, input) ? node.pool->gate(node.inputs[input].buffer_index) : nullptr;
}
inline const float* connectedControl(const Node& node, size_t input) {
    return effect_common::isConnected(node, input) ? node.pool->control(node.inputs[input].buffer_index) : nullptr;
}

// A signed option field as the selectors see it: they write an index, the bits are the
// same. Main thread.
inline uint32_t& indexField(int32_t& field) { return reinterpret_cast<uint32_t&>(field); }

}  // namespace graph::nodes::lowercase::lc_node
