#pragma once
// The frame every node of the ambient family shares: its knob and selector definitions,
// the common part of its init (ports, state record, modulation inputs) and the start of
// its block (modulation refreshed, the frames to run).
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_type.h"

namespace graph::nodes::lowercase::lc_node {

inline constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
inline constexpr ModInputDef gate_mod{side_left, kindByte(SignalKind::Gate)};
inline constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};

// A 2 x 2.5 knob at (x, y), with a control modulation input unless `modulated` is false.
constexpr ParamDef knobDef(std::string_view key, std::string_view label, float x, float y = 0, bool show_value = false,
                           bool centered = false, bool modulated = true) {
    return {.key = key,
            .kind = ParamDefKind::Knob,
            .payload = {.show_value = show_value, .centered = centered},
            .placed = true,
            .label = label,
            .rect = ParamRect{x, y, 2, 2.5f},
            .mod_input = modulated ? std::optional<ModInputDef>(control_mod) : std::nullopt};
}

// A 2 x 2.5 integer knob at (x, y) with an integer modulation input.
constexpr ParamDef intKnobDef(std::string_view key, std::string_view label, float x, float y = 0) {
    return {.key = key,
            .kind = ParamDefKind::IntKnob,
            .placed = true,
            .label = label,
            .rect = ParamRect{x, y, 2, 2.5f},
            .mod_input = integer_mod};
}

// A switch (or, with `button`, a 0.175 s push button) over a ModToggle, with a gate
// modulation input.
constexpr ParamDef toggleDef(std::string_view key, std::string_view label, ParamRect rect, bool button = false) {
    return {.key = key,
            .kind = button ? ParamDefKind::Button : ParamDefKind::Toggle,
            .placed = true,
            .label = label,
            .rect = rect,
            .mod_input = gate_mod};
}

// A drag field over a ModParam (span 4, two decimals) with a control modulation input.
constexpr ParamDef fieldDef(std::string_view key, std::string_view label, ParamRect rect, const ModParam& p) {
    return {.key = key,
            .kind = ParamDefKind::FloatField,
            .payload = {.min = p.min, .max = p.max, .default_value = p.default_value, .drag_scale = 4, .skew = p.skew},
            .placed = true,
            .label = label,
            .rect = rect,
            .mod_input = control_mod};
}

// An unlabelled row of segments over a 32-bit field, without a modulation input.
constexpr ParamDef segmentedDef(std::string_view key, std::span<const std::string_view> options, ParamRect rect) {
    return {.key = key, .kind = ParamDefKind::Segmented, .payload = {.options = options}, .placed = true, .rect = rect};
}

// A labelled option selector changed by dragging over a 32-bit field, without a
// modulation input.
constexpr ParamDef selectDef(std::string_view key, std::string_view label, std::span<const std::string_view> options,
                             ParamRect rect) {
    return {.key = key,
            .kind = ParamDefKind::Select,
            .payload = {.options = options},
            .placed = true,
            .label = label,
            .rect = rect};
}

// The common part of an init: the ports and modulation inputs from the definition, the
// state record with its defaults, each parameter `parameters(data)` gives (a std::array
// or std::tuple of pointers to ModParam, ModIntParam and ModToggle fields) bound to the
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
    std::apply([&](auto*... p) { (bindModInput(*p, input++), ...); }, parameters((*state)->data));
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return *state;
}

// One parameter's modulation refreshed for the block. Audio thread.
inline void refresh(const Node& node, ModParam& p) { effect_common::refreshParam(node, p); }
inline void refresh(const Node& node, ModIntParam& p) { p.check(node); }
inline void refresh(const Node& node, ModToggle& p) { p.check(node); }

// The start of a block: every parameter's modulation refreshed (a modulated one shows
// its value at frame 0); returns the frames to run. `parameters` as for initFrame.
// Audio thread.
template <typename Parameters>
uint64_t beginBlock(const Node& node, const Parameters& parameters) {
    std::apply([&](auto*... p) { (refresh(node, *p), ...); }, parameters);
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
